#include "exemption_model.h"

#include <sddl.h>

#include "logic/texts.h"
#include "loopback_api.h"

namespace trembit::loopback {
namespace {

std::wstring TextOrEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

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
bool WritePlanned(const WritePlan& plan, const ExemptionConfig& config, PSID target,
                  std::wstring& error) {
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
    list.entries.push_back({TextOrEmpty(record.display_name),
                            TextOrEmpty(record.app_container_name),
                            SidToText(record.app_container_sid), record.app_container_sid});
  }
  return true;
}

bool ReadExemptions(ExemptionConfig& config, std::wstring& error) {
  config.sid_texts.clear();
  config.pairs.reset();
  config.count = 0;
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
  config.pairs.reset(pairs);
  config.count = pairs ? count : 0;
  for (const SID_AND_ATTRIBUTES& pair : config) {
    std::wstring text = SidToText(pair.Sid);
    if (!text.empty()) config.sid_texts.push_back(std::move(text));
  }
  return true;
}

bool WriteExemptions(const std::vector<PSID>& sids, std::wstring& error) {
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) {
    error = api.error_text;
    return false;
  }
  std::vector<SID_AND_ATTRIBUTES> pairs;
  pairs.reserve(sids.size());
  for (PSID sid : sids) pairs.push_back({sid, kExemptionAttributes});
  const DWORD code = api.write_configuration(static_cast<DWORD>(pairs.size()),
                                             pairs.empty() ? nullptr : pairs.data());
  if (code == ERROR_ACCESS_DENIED) {
    error = kWriteAccessDenied;
    return false;
  }
  if (code != 0) {
    error = std::wstring(kWriteFailed) + Win32ErrorSuffix(code);
    return false;
  }
  return true;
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

bool AddExemption(PSID sid, std::wstring& error) { return ChangeExemption(sid, &PlanAddition, error); }

bool RemoveExemption(PSID sid, std::wstring& error) { return ChangeExemption(sid, &PlanRemoval, error); }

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
