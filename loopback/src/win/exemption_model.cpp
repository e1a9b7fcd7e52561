#include "win/exemption_model.h"

#include <sddl.h>

#include <algorithm>

#include "logic/refusal_search.h"
#include "logic/texts.h"
#include "trembit/utf.h"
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

LoopbackExpected<AppContainerList> EnumerateAppContainers() {
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) return Unexpected(api.error);
  DWORD count = 0;
  AppContainerRecord* records = nullptr;
  const DWORD code = api.enumerate(0, &count, &records);
  if (code != 0) return Unexpected(Win32Error(FailedStep::kEnumerate, code, kEnumerateFailed));
  AppContainerList list;
  list.buffer.reset(records);
  for (DWORD i = 0; i < count && records; ++i) {
    const AppContainerRecord& record = records[i];
    list.entries.push_back({TextOrEmpty(record.display_name), TextOrEmpty(record.app_container_name),
                            SidToText(record.app_container_sid), record.app_container_sid});
  }
  return list;
}

LoopbackExpected<ExemptionConfig> ReadExemptions() {
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) return Unexpected(api.error);
  DWORD count = 0;
  SID_AND_ATTRIBUTES* pairs = nullptr;
  const DWORD code = api.read_configuration(&count, &pairs);
  if (code != 0) return Unexpected(Win32Error(FailedStep::kRead, code, kReadFailed));
  ExemptionConfig config;
  config.pairs = ConfigurationArray(pairs, count);
  for (const SID_AND_ATTRIBUTES& pair : config) {
    std::wstring text = SidToText(pair.Sid);
    if (!text.empty()) config.sid_texts.push_back(std::move(text));
  }
  return config;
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

// A write refused for lack of rights says what to do, without the system's words.
LoopbackError WriteFailure(DWORD code) {
  if (code == ERROR_ACCESS_DENIED) return {FailedStep::kWrite, code, std::wstring(kWriteAccessDenied)};
  return Win32Error(FailedStep::kWrite, code, kWriteFailed);
}

}  // namespace

LoopbackExpected<void> WriteExemptions(const std::vector<PSID>& sids) {
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) return Unexpected(api.error);
  const DWORD code = CallWrite(api, sids);
  if (code != 0) return Unexpected(WriteFailure(code));
  return {};
}

ApplyReport ApplyExemptions(const std::vector<PSID>& sids, const std::vector<std::size_t>& kept,
                            const ExemptionConfig& snapshot, const std::atomic<bool>& cancelled,
                            const std::function<void(std::size_t)>& on_write) {
  ApplyReport report;
  const LoopbackApi& api = GetLoopbackApi();
  if (!api.available) {
    report.result.ending = ApplyEnding::kFailed;
    report.failure = api.error.text;
    return report;
  }
  std::size_t writes = 0;
  const auto write_members = [&](const std::vector<std::size_t>& members) -> std::uint32_t {
    if (cancelled.load()) return kErrorCancelled;
    std::vector<PSID> part;
    part.reserve(members.size());
    for (std::size_t member : members) part.push_back(sids[member]);
    on_write(++writes);
    return CallWrite(api, part);
  };
  // The pairs as read (a pair without a SID stands for no AppContainer), and
  // room for them, made before the first write: the restore also runs after
  // an exception and allocates nothing.
  std::vector<SID_AND_ATTRIBUTES> earlier;
  for (const SID_AND_ATTRIBUTES& pair : snapshot) {
    if (pair.Sid) earlier.push_back({pair.Sid, kExemptionAttributes});
  }
  std::vector<SID_AND_ATTRIBUTES> restored;
  restored.reserve(earlier.size());
  const auto write_snapshot = [&](const std::vector<std::size_t>& left_out) noexcept -> std::uint32_t {
    restored.clear();
    for (const SID_AND_ATTRIBUTES& pair : earlier) {
      const auto refused = [&](std::size_t member) {
        return ::IsValidSid(pair.Sid) && ::EqualSid(pair.Sid, sids[member]) != FALSE;
      };
      if (std::none_of(left_out.begin(), left_out.end(), refused)) restored.push_back(pair);
    }
    on_write(++writes);
    return api.write_configuration(static_cast<DWORD>(restored.size()), restored.empty() ? nullptr : restored.data());
  };
  report.result =
      ApplyWithRefusalSearch(sids.size(), kept, write_members, write_snapshot, [&] { return cancelled.load(); });
  const ApplyResult& result = report.result;
  if (result.ending == ApplyEnding::kFailed) report.failure = WriteFailure(result.code).text;
  if (result.ending == ApplyEnding::kInterrupted) report.failure = ApplyInterrupted(ToUtf16Lossy(result.error));
  if (result.restore_attempted && result.restore_code != 0)
    report.restore_error = WriteFailure(result.restore_code).text;
  return report;
}

namespace {

// Carries out a plan: the kept pairs' SIDs (borrowed from `config`, which the
// caller keeps alive) and, when asked, the target.
LoopbackExpected<void> WritePlanned(const WritePlan& plan, const ExemptionConfig& config, PSID target) {
  std::vector<PSID> sids;
  for (std::size_t index : plan.kept_pairs) sids.push_back(config.begin()[index].Sid);
  if (plan.append_target) sids.push_back(target);
  return WriteExemptions(sids);
}

using Planner = std::optional<WritePlan> (*)(const ConfiguredPairs&, std::wstring_view);

// Reads the configuration, lets `plan` decide what the new list keeps for
// `sid`, and writes it; nothing is written when the list is already as wished.
LoopbackExpected<void> ChangeConfiguration(PSID sid, Planner plan) {
  const std::wstring target = SidToText(sid);
  if (target.empty()) return Unexpected(LoopbackError{FailedStep::kSid, 0, std::wstring(kInvalidSid)});
  LoopbackExpected<ExemptionConfig> config = ReadExemptions();
  if (!config) return Unexpected(std::move(config).error());
  const auto planned = plan(PairsAsTexts(*config), target);
  if (!planned) return {};
  return WritePlanned(*planned, *config, sid);
}

}  // namespace

LoopbackExpected<void> AddExemption(PSID sid) {
  return ChangeConfiguration(sid, &PlanAddition);
}

LoopbackExpected<void> RemoveExemption(PSID sid) {
  return ChangeConfiguration(sid, &PlanRemoval);
}

LoopbackExpected<win::UniqueSid> ParseSidText(const std::wstring& text) {
  if (text.empty()) return Unexpected(LoopbackError{FailedStep::kSid, 0, std::wstring(kEmptySid)});
  PSID parsed = nullptr;
  if (!::ConvertStringSidToSidW(text.c_str(), &parsed)) {
    return Unexpected(
        LastWin32Error(FailedStep::kSid, [&](std::wstring_view suffix) { return SidStringRejected(text, suffix); }));
  }
  win::UniqueSid owner(parsed);
  if (!::IsValidSid(parsed)) return Unexpected(LoopbackError{FailedStep::kSid, 0, SidParsedInvalid(text)});
  return owner;
}

}  // namespace trembit::loopback
