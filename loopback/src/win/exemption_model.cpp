#include "win/exemption_model.h"

#include <sddl.h>

#include "logic/refusal_search.h"
#include "logic/texts.h"
#include "win/loopback_api.h"

namespace trembit::loopback {
namespace {

std::wstring TextOrEmpty(const wchar_t* text) {
  return text ? std::wstring(text) : std::wstring();
}

// The configuration's pairs as texts (nothing for a pair without a usable
// SID), the form the write plans work on.
ConfiguredPairs PairsAsTexts(const ExemptionConfig& config) {
  ConfiguredPairs pairs;
  for (const SID_AND_ATTRIBUTES& pair : config) {
    std::wstring text = SidToText(pair.Sid);
    pairs.push_back(text.empty() ? std::nullopt : std::optional<std::wstring>(std::move(text)));
  }
  return pairs;
}

// Carries out a plan: the kept pairs' SIDs (borrowed from `config`, which the
// caller keeps alive) and, when asked, the target.
bool WritePlanned(const WritePlan& plan, const ExemptionConfig& config, PSID target, std::wstring& error) {
  std::vector<PSID> sids;
  for (std::size_t index : plan.kept_pairs) sids.push_back(config.begin()[index].Sid);
  if (plan.append_target) sids.push_back(target);
  return WriteExemptions(sids, error);
}

}  // namespace

void AppContainerBufferDeleter::operator()(AppContainerRecord* records) const noexcept {
  const LoopbackApi& api = GetLoopbackApi();
  if (records && api.free) api.free(records);
}

void ConfigurationArray::reset() noexcept {
  if (!pairs_) return;
  const HANDLE heap = ::GetProcessHeap();
  for (const SID_AND_ATTRIBUTES& pair : *this) {
    if (pair.Sid) ::HeapFree(heap, 0, pair.Sid);
  }
  ::HeapFree(heap, 0, pairs_);
  pairs_ = nullptr;
  count_ = 0;
}

std::wstring SidToText(PSID sid) {
  if (!sid || !::IsValidSid(sid)) return {};
  win::UniqueLocal<wchar_t> text;
  if (!::ConvertSidToStringSidW(sid, text.put())) return {};
  return std::wstring(text.get());
}

bool EnumerateAppContainers(AppContainerList& list, std::wstring& error) {
  list.entries.clear();
  list.buffer.reset();
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) {
    error = api.error_text;
    return false;
  }
  DWORD count = 0;
  AppContainerRecord* records = nullptr;
  const DWORD code = api.enumerate(0, &count, &records);
  if (code != 0) {
    error = std::wstring(kEnumerateFailed) + Win32ErrorSuffix(code);
    return false;
  }
  list.buffer.reset(records);
  for (DWORD i = 0; i < count && records; ++i) {
    const AppContainerRecord& record = records[i];
    list.entries.push_back({TextOrEmpty(record.display_name), TextOrEmpty(record.app_container_name),
                            SidToText(record.app_container_sid), record.app_container_sid});
  }
  return true;
}

bool ReadExemptions(ExemptionConfig& config, std::wstring& error) {
  config.sid_texts.clear();
  config.pairs.reset();
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) {
    error = api.error_text;
    return false;
  }
  DWORD count = 0;
  SID_AND_ATTRIBUTES* pairs = nullptr;
  const DWORD code = api.read_configuration(&count, &pairs);
  if (code != 0) {
    error = std::wstring(kReadFailed) + Win32ErrorSuffix(code);
    return false;
  }
  config.pairs = ConfigurationArray(pairs, count);
  for (const SID_AND_ATTRIBUTES& pair : config) {
    std::wstring text = SidToText(pair.Sid);
    if (!text.empty()) config.sid_texts.push_back(std::move(text));
  }
  return true;
}

namespace {

// One write of the configuration: each SID with the attributes value 4, a null
// array for an empty list. Returns the system's code.
DWORD CallWrite(const LoopbackApi& api, const std::vector<PSID>& sids) {
  std::vector<SID_AND_ATTRIBUTES> pairs;
  pairs.reserve(sids.size());
  for (PSID sid : sids) pairs.push_back({sid, kExemptionAttributes});
  return api.write_configuration(static_cast<DWORD>(pairs.size()), pairs.empty() ? nullptr : pairs.data());
}

std::wstring WriteFailure(DWORD code) {
  if (code == ERROR_ACCESS_DENIED) return std::wstring(kWriteAccessDenied);
  return std::wstring(kWriteFailed) + Win32ErrorSuffix(code);
}

}  // namespace

bool WriteExemptions(const std::vector<PSID>& sids, std::wstring& error) {
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) {
    error = api.error_text;
    return false;
  }
  const DWORD code = CallWrite(api, sids);
  if (code != 0) {
    error = WriteFailure(code);
    return false;
  }
  return true;
}

ApplyReport ApplyExemptions(const std::vector<PSID>& sids, const std::vector<std::size_t>& kept,
                            const ExemptionConfig& snapshot, const std::atomic<bool>& cancelled,
                            const std::function<void(std::size_t)>& on_write) {
  ApplyReport report;
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) {
    report.result.ending = ApplyEnding::kFailed;
    report.failure = api.error_text;
    return report;
  }
  std::size_t writes = 0;
  const auto write_members = [&](const std::vector<std::size_t>& members) -> std::uint32_t {
    if (cancelled.load()) return kErrorCancelled;
    on_write(++writes);
    std::vector<PSID> part;
    part.reserve(members.size());
    for (std::size_t member : members) part.push_back(sids[member]);
    return CallWrite(api, part);
  };
  // The pairs as read; a pair without a SID stands for no AppContainer.
  const auto write_snapshot = [&]() -> std::uint32_t {
    on_write(++writes);
    std::vector<PSID> earlier;
    for (const SID_AND_ATTRIBUTES& pair : snapshot) {
      if (pair.Sid) earlier.push_back(pair.Sid);
    }
    return CallWrite(api, earlier);
  };
  report.result = ApplyWithRefusalSearch(sids.size(), kept, write_members, write_snapshot);
  const ApplyResult& result = report.result;
  if (result.ending == ApplyEnding::kFailed) report.failure = WriteFailure(result.code);
  if (result.restore_attempted && result.restore_code != 0) report.restore_error = WriteFailure(result.restore_code);
  return report;
}

namespace {

using Planner = std::optional<WritePlan> (*)(const ConfiguredPairs&, std::wstring_view);

// Reads the configuration, lets `plan` decide what the new list keeps for
// `sid`, and writes it; nothing is written when the list is already as wished.
bool ChangeExemption(PSID sid, Planner plan, std::wstring& error) {
  const std::wstring target = SidToText(sid);
  if (target.empty()) {
    error = kInvalidSid;
    return false;
  }
  ExemptionConfig config;
  if (!ReadExemptions(config, error)) return false;
  const auto planned = plan(PairsAsTexts(config), target);
  return !planned || WritePlanned(*planned, config, sid, error);
}

}  // namespace

bool AddExemption(PSID sid, std::wstring& error) {
  return ChangeExemption(sid, &PlanAddition, error);
}

bool RemoveExemption(PSID sid, std::wstring& error) {
  return ChangeExemption(sid, &PlanRemoval, error);
}

bool ParseSidText(const std::wstring& text, UniqueSid& sid, std::wstring& error) {
  if (text.empty()) {
    error = kEmptySid;
    return false;
  }
  PSID parsed = nullptr;
  if (!::ConvertStringSidToSidW(text.c_str(), &parsed)) {
    const DWORD code = ::GetLastError();
    error = SidStringRejected(text, Win32ErrorSuffix(code));
    return false;
  }
  UniqueSid owner(parsed);
  if (!::IsValidSid(parsed)) {
    error = SidParsedInvalid(text);
    return false;
  }
  sid = std::move(owner);
  return true;
}

}  // namespace trembit::loopback
