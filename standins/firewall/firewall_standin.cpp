// A stand-in FirewallAPI.dll for tests and demonstrations: the four
// network-isolation functions over a small state file, whose path is the value
// of TREMBIT_FIREWALL_STATE. Never shipped beside a production build.
//
// The state file is UTF-8 text, one record a line, fields separated by tabs:
//   admin       yes | no               "no": writes are refused with access denied
//   container   SID  name  display     an AppContainer (empty name fields: absent)
//   exempt      SID                    one pair of the exemption configuration
//   fail        enumerate|read|write  CODE   that function returns CODE
//   refuse      SID                    every write whose list holds SID fails with
//                                      ERROR_INVALID_PARAMETER (as Windows 11 does
//                                      for some AppContainers)
//   together    SID  SID               every write whose list holds both fails with
//                                      ERROR_INVALID_PARAMETER (a refusal that no
//                                      single member explains)
//   delay       write  MS              every write takes MS milliseconds more
//   fail        write  CODE  after  N  the write after N successful ones fails with
//                                      CODE, once: the line then becomes
//                                      "failed write CODE after N" and stays inert
//   write-log   PATH                   every write call, refused or not, appends one
//                                      line to PATH: the SIDs it was given, tab-
//                                      separated (an empty line for an empty list)
//   writes      N                      written here: how many writes succeeded
//   last-write  N  array|null          written here: the last write's count and array
// A SID field holds a SID text, "null" (no SID) or "invalid" (bytes the system
// does not accept as a SID). Other lines are kept as they are.
//
// Memory is handed out as the system library does it: every SID, text and
// array is a block of its own from the process heap. The caller frees the
// configuration's SIDs and array itself (HeapFree); the enumeration's blocks
// are freed by NetworkIsolationFreeAppContainers. When the library is unloaded
// (at process exit at the latest) it writes "unfreed<TAB>N" to the file named
// by TREMBIT_FIREWALL_HEAP_REPORT: N is the number of blocks it handed out
// that are still allocated.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trembit/utf.h"
#include "trembit/win/owners.h"
#include "win/network_isolation.h"

namespace {

using trembit::ToUtf16Lossy;
using trembit::ToUtf8Lossy;
using trembit::loopback::AppContainerRecord;

// A SID as the state file describes it: nothing (null) or its bytes.
using SidBytes = std::optional<std::vector<BYTE>>;

// A SID the system rejects: revision 0.
const std::vector<BYTE> kInvalidSidBytes(8, 0);

struct Container {
  SidBytes sid;
  std::wstring name;
  std::wstring display;
};

struct State {
  std::vector<std::string> lines;  // every line, kept to write back
  bool admin = true;
  std::vector<Container> containers;
  std::vector<SidBytes> exempt;
  DWORD fail_enumerate = 0, fail_read = 0, fail_write = 0;
  std::vector<std::string> refused;  // SID texts
  std::vector<std::pair<std::string, std::string>> together;
  DWORD write_delay_ms = 0;
  // "fail write CODE after N": its line's index in `lines`, the code and N.
  std::optional<std::size_t> fail_after_line;
  DWORD fail_after_code = 0;
  unsigned long fail_after_writes = 0;
  std::string write_log;  // a path, or empty
  unsigned long writes = 0;
  // The lines a write replaces, as read: kept by a write that fails.
  std::vector<std::string> exempt_lines;
  std::string last_write_line;
};

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

SidBytes ParseSid(const std::string& text) {
  if (text == "null") return std::nullopt;
  PSID sid = nullptr;
  if (text == "invalid" || !::ConvertStringSidToSidW(ToUtf16Lossy(text).c_str(), &sid)) {
    return kInvalidSidBytes;
  }
  trembit::win::UniqueLocal<void> owner(sid);
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

std::string SidToken(PSID sid) {
  if (!sid) return "null";
  if (!::IsValidSid(sid)) return "invalid";
  trembit::win::UniqueLocal<wchar_t> text;
  if (!::ConvertSidToStringSidW(sid, text.put())) return "invalid";
  return ToUtf8Lossy(text.get());
}

std::wstring StatePath() {
  const wchar_t* path = _wgetenv(L"TREMBIT_FIREWALL_STATE");
  return path ? path : L"";
}

bool LoadState(State& state) {
  const std::wstring path = StatePath();
  const std::unique_ptr<FILE, int (*)(FILE*)> file(path.empty() ? nullptr : _wfopen(path.c_str(), L"rb"), &std::fclose);
  if (!file) return false;
  std::string content;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
    content.append(chunk, n);
  }

  for (std::string line : Split(content, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto fields = Split(line, '\t');
    const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    const std::string& kind = fields[0];
    if (kind == "admin") {
      state.admin = field(1) != "no";
    } else if (kind == "container") {
      state.containers.push_back({ParseSid(field(1)), ToUtf16Lossy(field(2)), ToUtf16Lossy(field(3))});
    } else if (kind == "exempt") {
      state.exempt.push_back(ParseSid(field(1)));
      state.exempt_lines.push_back(line);
      continue;  // rewritten by every write
    } else if (kind == "fail") {
      const DWORD code = std::strtoul(field(2).c_str(), nullptr, 10);
      if (field(1) == "write" && field(3) == "after") {
        state.fail_after_line = state.lines.size();
        state.fail_after_code = code;
        state.fail_after_writes = std::strtoul(field(4).c_str(), nullptr, 10);
      } else {
        if (field(1) == "enumerate") state.fail_enumerate = code;
        if (field(1) == "read") state.fail_read = code;
        if (field(1) == "write") state.fail_write = code;
      }
    } else if (kind == "refuse") {
      state.refused.push_back(field(1));
    } else if (kind == "together") {
      state.together.emplace_back(field(1), field(2));
    } else if (kind == "delay" && field(1) == "write") {
      state.write_delay_ms = std::strtoul(field(2).c_str(), nullptr, 10);
    } else if (kind == "write-log") {
      state.write_log = field(1);
    } else if (kind == "writes") {
      state.writes = std::strtoul(field(1).c_str(), nullptr, 10);
      continue;
    } else if (kind == "last-write") {
      state.last_write_line = line;
      continue;
    }
    state.lines.push_back(line);
  }
  return true;
}

bool WriteStateFile(const std::string& content) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(StatePath().c_str(), L"wb"), &std::fclose);
  if (!file) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  return std::fclose(file.release()) == 0 && written;  // a failed close loses the write
}

// After a successful write: the new list, the counter and the last write.
[[maybe_unused]] bool SaveState(const State& state, DWORD count, const SID_AND_ATTRIBUTES* pairs) {
  std::string content;
  for (const auto& line : state.lines) content += line + "\n";
  for (DWORD i = 0; i < count; ++i) content += "exempt\t" + SidToken(pairs[i].Sid) + "\n";
  content += "writes\t" + std::to_string(state.writes + 1) + "\n";
  content += "last-write\t" + std::to_string(count) + "\t" + (pairs ? "array" : "null") + "\n";
  return WriteStateFile(content);
}

// After the one failure of "fail write CODE after N": everything as it was,
// that line made inert.
[[maybe_unused]] bool SaveStateAfterFailure(State state) {
  state.lines[*state.fail_after_line].replace(0, 4, "failed");  // "fail\t..." -> "failed\t..."
  std::string content;
  for (const auto& kept : state.lines) content += kept + "\n";
  for (const auto& kept : state.exempt_lines) content += kept + "\n";
  if (state.writes > 0) content += "writes\t" + std::to_string(state.writes) + "\n";
  if (!state.last_write_line.empty()) content += state.last_write_line + "\n";
  return WriteStateFile(content);
}

// One line per write call: the SIDs it was given, tab-separated.
[[maybe_unused]] void LogWrite(const State& state, DWORD count, const SID_AND_ATTRIBUTES* pairs) {
  if (state.write_log.empty()) return;
  std::string line;
  for (DWORD i = 0; i < count && pairs; ++i) {
    if (i > 0) line += '\t';
    line += SidToken(pairs[i].Sid);
  }
  line += '\n';
  const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(ToUtf16Lossy(state.write_log).c_str(), L"ab"), &std::fclose);
  if (file) std::fwrite(line.data(), 1, line.size(), file.get());
}

// The blocks handed out, each remembered with the bytes it was given, so that
// the report can tell whether it is still allocated: a block counts as
// unfreed while the heap lists it as in use at its address, at least as large
// and with those bytes. Behind the caller's bytes each block carries a mark
// of its own (kMarkTag and a serial number) that no one else writes: without
// it, a freed block that the heap handed to someone else who happened to
// write the same bytes there (zeros, as in an invalid SID, or nothing at all
// for an empty array) would count as unfreed.
class HeapLedger {
 public:
  BYTE* Allocate(const void* data, std::size_t size) {
    auto* block = static_cast<BYTE*>(::HeapAlloc(::GetProcessHeap(), 0, size + sizeof(Mark)));
    if (!block) return nullptr;
    if (size > 0) std::memcpy(block, data, size);
    const std::lock_guard lock(mutex_);
    const Mark mark{kMarkTag, ++serial_};
    std::memcpy(block + size, &mark, sizeof mark);
    // The heap hands out only free blocks: an earlier one at this address has been freed.
    blocks_[block].assign(block, block + size + sizeof mark);
    return block;
  }

  void Free(void* block) {
    if (!block) return;
    const std::lock_guard lock(mutex_);
    blocks_.erase(static_cast<BYTE*>(block));
    ::HeapFree(::GetProcessHeap(), 0, block);
  }

  // Nothing is allocated while the heap is walked (an allocation would change
  // what the walk goes through): each in-use entry is only looked up.
  std::size_t Unfreed() {
    const std::lock_guard lock(mutex_);
    const HANDLE heap = ::GetProcessHeap();
    if (!::HeapLock(heap)) return blocks_.size();
    std::size_t unfreed = 0;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry)) {
      if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)) continue;
      const auto found = blocks_.find(static_cast<BYTE*>(entry.lpData));
      if (found == blocks_.end()) continue;
      const std::vector<BYTE>& content = found->second;
      if (entry.cbData >= content.size() && std::equal(content.begin(), content.end(), found->first)) {
        ++unfreed;
      }
    }
    ::HeapUnlock(heap);
    return unfreed;
  }

 private:
  struct Mark {
    std::uint64_t tag;
    std::uint64_t serial;
  };
  static constexpr std::uint64_t kMarkTag = 0x6C65'6467'6572'2D31ULL;  // any value unlikely by chance

  std::mutex mutex_;
  std::uint64_t serial_ = 0;
  std::map<BYTE*, std::vector<BYTE>> blocks_;
};

HeapLedger& Ledger() {
  static HeapLedger ledger;
  return ledger;
}

// The pieces of each enumeration still handed out, by the array's address.
std::mutex g_enumerations_mutex;
std::map<void*, std::vector<void*>> g_enumerations;

template <typename T>
T* AllocateArray(const std::vector<T>& items) {
  return reinterpret_cast<T*>(Ledger().Allocate(items.data(), items.size() * sizeof(T)));
}

// A SID block, or null for an absent SID. `pieces` collects what was allocated.
PSID AllocateSid(const SidBytes& sid, std::vector<void*>& pieces) {
  if (!sid) return nullptr;
  BYTE* block = Ledger().Allocate(sid->data(), sid->size());
  if (block) pieces.push_back(block);
  return block;
}

LPWSTR AllocateText(const std::wstring& text, std::vector<void*>& pieces) {
  if (text.empty()) return nullptr;
  BYTE* block = Ledger().Allocate(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  if (block) pieces.push_back(block);
  return reinterpret_cast<LPWSTR>(block);
}

void FreePieces(const std::vector<void*>& pieces) {
  for (void* piece : pieces) Ledger().Free(piece);
}

[[maybe_unused]] bool WriteRefused(const State& state, DWORD count, const SID_AND_ATTRIBUTES* pairs) {
  std::vector<std::string> tokens;
  for (DWORD i = 0; i < count; ++i) tokens.push_back(SidToken(pairs[i].Sid));
  const auto holds = [&](const std::string& sid) {
    return std::find(tokens.begin(), tokens.end(), sid) != tokens.end();
  };
  return std::any_of(state.refused.begin(), state.refused.end(), holds) ||
         std::any_of(state.together.begin(), state.together.end(),
                     [&](const auto& pair) { return holds(pair.first) && holds(pair.second); });
}

void WriteHeapReport() {
  const wchar_t* path = _wgetenv(L"TREMBIT_FIREWALL_HEAP_REPORT");
  if (!path || !*path) return;
  const std::string report = "unfreed\t" + std::to_string(Ledger().Unfreed()) + "\n";
  const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path, L"wb"), &std::fclose);
  if (file) std::fwrite(report.data(), 1, report.size(), file.get());
}

}  // namespace

// What each build exports is in its .def file (firewall.def, firewall-noset.def).
extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) WriteHeapReport();
  return TRUE;
}

DWORD WINAPI NetworkIsolationEnumAppContainers(DWORD, DWORD* count, AppContainerRecord** records) {
  State state;
  if (!count || !records) return ERROR_INVALID_PARAMETER;
  if (!LoadState(state)) return ERROR_FILE_NOT_FOUND;
  if (state.fail_enumerate) return state.fail_enumerate;

  std::vector<void*> pieces;
  std::vector<AppContainerRecord> out(state.containers.size(), AppContainerRecord{});
  for (std::size_t i = 0; i < state.containers.size(); ++i) {
    out[i].app_container_sid = AllocateSid(state.containers[i].sid, pieces);
    out[i].app_container_name = AllocateText(state.containers[i].name, pieces);
    out[i].display_name = AllocateText(state.containers[i].display, pieces);
  }
  AppContainerRecord* array = AllocateArray(out);
  if (!array) {
    FreePieces(pieces);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  {
    const std::lock_guard lock(g_enumerations_mutex);
    g_enumerations[array] = std::move(pieces);
  }
  *count = static_cast<DWORD>(out.size());
  *records = array;
  return ERROR_SUCCESS;
}

DWORD WINAPI NetworkIsolationFreeAppContainers(AppContainerRecord* records) {
  std::vector<void*> pieces;
  {
    const std::lock_guard lock(g_enumerations_mutex);
    const auto found = g_enumerations.find(records);
    if (found == g_enumerations.end()) return ERROR_SUCCESS;  // not ours: left alone
    pieces = std::move(found->second);
    g_enumerations.erase(found);
  }
  FreePieces(pieces);
  Ledger().Free(records);
  return ERROR_SUCCESS;
}

DWORD WINAPI NetworkIsolationGetAppContainerConfig(DWORD* count, SID_AND_ATTRIBUTES** pairs) {
  State state;
  if (!count || !pairs) return ERROR_INVALID_PARAMETER;
  if (!LoadState(state)) return ERROR_FILE_NOT_FOUND;
  if (state.fail_read) return state.fail_read;

  // Each SID and the array are blocks of their own; the caller frees them all.
  std::vector<void*> pieces;
  std::vector<SID_AND_ATTRIBUTES> out;
  for (const auto& sid : state.exempt) {
    out.push_back({AllocateSid(sid, pieces), trembit::loopback::kExemptionAttributes});
  }
  SID_AND_ATTRIBUTES* array = AllocateArray(out);
  if (!array) {
    FreePieces(pieces);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *count = static_cast<DWORD>(out.size());
  *pairs = array;
  return ERROR_SUCCESS;
}

DWORD WINAPI NetworkIsolationSetAppContainerConfig(DWORD count, SID_AND_ATTRIBUTES* pairs) {
  State state;
  if (count > 0 && !pairs) return ERROR_INVALID_PARAMETER;
  if (!LoadState(state)) return ERROR_FILE_NOT_FOUND;
  LogWrite(state, count, pairs);
  if (state.write_delay_ms > 0) ::Sleep(state.write_delay_ms);
  if (state.fail_write) return state.fail_write;
  if (!state.admin) return ERROR_ACCESS_DENIED;
  if (state.fail_after_line && state.writes == state.fail_after_writes) {
    const DWORD code = state.fail_after_code;
    return SaveStateAfterFailure(std::move(state)) ? code : ERROR_WRITE_FAULT;
  }
  if (WriteRefused(state, count, pairs)) return ERROR_INVALID_PARAMETER;
  return SaveState(state, count, pairs) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // extern "C"
