// A stand-in FirewallAPI.dll for tests and demonstrations: the four
// network-isolation functions over a small state file, whose path is the value
// of TREMBIT_FIREWALL_STATE. Never shipped beside a production build.
//
// The state file is UTF-8 text, one record a line, fields separated by tabs:
//   admin       yes | no               "no": writes are refused with access denied
//   container   SID  name  display     an AppContainer (empty name fields: absent)
//   exempt      SID                    one pair of the exemption configuration
//   fail        enumerate|read|write  CODE   that function returns CODE
//   writes      N                      written here: how many writes succeeded
//   last-write  N  array|null          written here: the last write's count and array
// A SID field holds a SID text, "null" (no SID) or "invalid" (bytes the system
// does not accept as a SID). Other lines are kept as they are.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trembit/win/owners.h"
#include "trembit/win/utf.h"
#include "win/network_isolation.h"

namespace {

using trembit::loopback::AppContainerRecord;
using trembit::win::to_utf16;
using trembit::win::to_utf8;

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
  unsigned long writes = 0;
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
  if (text == "invalid" || !::ConvertStringSidToSidW(to_utf16(text).c_str(), &sid)) {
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
  return to_utf8(text.get());
}

std::wstring StatePath() {
  const wchar_t* path = _wgetenv(L"TREMBIT_FIREWALL_STATE");
  return path ? path : L"";
}

bool LoadState(State& state) {
  const std::wstring path = StatePath();
  const std::unique_ptr<FILE, int (*)(FILE*)> file(
      path.empty() ? nullptr : _wfopen(path.c_str(), L"rb"), &std::fclose);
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
      state.containers.push_back({ParseSid(field(1)), to_utf16(field(2)), to_utf16(field(3))});
    } else if (kind == "exempt") {
      state.exempt.push_back(ParseSid(field(1)));
      continue;  // rewritten by every write
    } else if (kind == "fail") {
      const DWORD code = std::strtoul(field(2).c_str(), nullptr, 10);
      if (field(1) == "enumerate") state.fail_enumerate = code;
      if (field(1) == "read") state.fail_read = code;
      if (field(1) == "write") state.fail_write = code;
    } else if (kind == "writes") {
      state.writes = std::strtoul(field(1).c_str(), nullptr, 10);
      continue;
    } else if (kind == "last-write") {
      continue;
    }
    state.lines.push_back(line);
  }
  return true;
}

[[maybe_unused]] bool SaveState(const State& state, DWORD count, const SID_AND_ATTRIBUTES* pairs) {
  std::string content;
  for (const auto& line : state.lines) content += line + "\n";
  for (DWORD i = 0; i < count; ++i) content += "exempt\t" + SidToken(pairs[i].Sid) + "\n";
  content += "writes\t" + std::to_string(state.writes + 1) + "\n";
  content += "last-write\t" + std::to_string(count) + "\t" + (pairs ? "array" : "null") + "\n";
  FILE* file = _wfopen(StatePath().c_str(), L"wb");
  if (!file) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

// Every piece of a block starts on an 8-byte boundary.
constexpr std::size_t Aligned(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

std::size_t TextBytes(const std::wstring& text) { return (text.size() + 1) * sizeof(wchar_t); }

// Lays out pieces inside one allocation: records first, then SIDs, then texts.
class BlockBuilder {
 public:
  explicit BlockBuilder(BYTE* base) : base_(base) {}
  std::size_t Reserve(std::size_t bytes) {
    const std::size_t at = used_;
    used_ += Aligned(bytes);
    return at;
  }
  BYTE* at(std::size_t offset) const { return base_ + offset; }

 private:
  BYTE* base_;
  std::size_t used_ = 0;
};

PSID PlaceSid(BlockBuilder& block, const SidBytes& sid) {
  if (!sid) return nullptr;
  BYTE* place = block.at(block.Reserve(sid->size()));
  std::memcpy(place, sid->data(), sid->size());
  return place;
}

LPWSTR PlaceText(BlockBuilder& block, const std::wstring& text) {
  if (text.empty()) return nullptr;
  auto* place = reinterpret_cast<wchar_t*>(block.at(block.Reserve(TextBytes(text))));
  std::memcpy(place, text.c_str(), TextBytes(text));
  return place;
}

// The room PlaceSid and PlaceText take for a piece.
std::size_t SidSize(const SidBytes& sid) { return sid ? Aligned(sid->size()) : 0; }
std::size_t TextSize(const std::wstring& text) { return text.empty() ? 0 : Aligned(TextBytes(text)); }

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI NetworkIsolationEnumAppContainers(DWORD, DWORD* count,
                                                                     AppContainerRecord** records) {
  State state;
  if (!count || !records) return ERROR_INVALID_PARAMETER;
  if (!LoadState(state)) return ERROR_FILE_NOT_FOUND;
  if (state.fail_enumerate) return state.fail_enumerate;

  std::size_t size = state.containers.size() * sizeof(AppContainerRecord) + 8;
  for (const auto& c : state.containers) size += SidSize(c.sid) + TextSize(c.name) + TextSize(c.display);
  auto* base = static_cast<BYTE*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size));
  if (!base) return ERROR_NOT_ENOUGH_MEMORY;
  BlockBuilder block(base);
  auto* out = reinterpret_cast<AppContainerRecord*>(
      block.at(block.Reserve(state.containers.size() * sizeof(AppContainerRecord))));
  for (std::size_t i = 0; i < state.containers.size(); ++i) {
    out[i].app_container_sid = PlaceSid(block, state.containers[i].sid);
    out[i].app_container_name = PlaceText(block, state.containers[i].name);
    out[i].display_name = PlaceText(block, state.containers[i].display);
  }
  *count = static_cast<DWORD>(state.containers.size());
  *records = out;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI NetworkIsolationFreeAppContainers(AppContainerRecord* records) {
  if (records) ::HeapFree(::GetProcessHeap(), 0, records);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI NetworkIsolationGetAppContainerConfig(DWORD* count,
                                                                         SID_AND_ATTRIBUTES** pairs) {
  State state;
  if (!count || !pairs) return ERROR_INVALID_PARAMETER;
  if (!LoadState(state)) return ERROR_FILE_NOT_FOUND;
  if (state.fail_read) return state.fail_read;

  std::size_t size = state.exempt.size() * sizeof(SID_AND_ATTRIBUTES) + 8;
  for (const auto& sid : state.exempt) size += SidSize(sid);
  auto* base = static_cast<BYTE*>(::LocalAlloc(LPTR, size));  // the caller LocalFree's it
  if (!base) return ERROR_NOT_ENOUGH_MEMORY;
  BlockBuilder block(base);
  auto* out = reinterpret_cast<SID_AND_ATTRIBUTES*>(
      block.at(block.Reserve(state.exempt.size() * sizeof(SID_AND_ATTRIBUTES))));
  for (std::size_t i = 0; i < state.exempt.size(); ++i) {
    out[i].Sid = PlaceSid(block, state.exempt[i]);
    out[i].Attributes = trembit::loopback::kExemptionAttributes;
  }
  *count = static_cast<DWORD>(state.exempt.size());
  *pairs = out;
  return ERROR_SUCCESS;
}

#ifndef TREMBIT_FIREWALL_WITHOUT_SET
__declspec(dllexport) DWORD WINAPI NetworkIsolationSetAppContainerConfig(DWORD count,
                                                                         SID_AND_ATTRIBUTES* pairs) {
  State state;
  if (count > 0 && !pairs) return ERROR_INVALID_PARAMETER;
  if (!LoadState(state)) return ERROR_FILE_NOT_FOUND;
  if (state.fail_write) return state.fail_write;
  if (!state.admin) return ERROR_ACCESS_DENIED;
  return SaveState(state, count, pairs) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}
#endif

}  // extern "C"
