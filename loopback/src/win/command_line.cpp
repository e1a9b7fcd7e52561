#include "win/command_line.h"

#include "logic/command.h"
#include "logic/listing.h"
#include "logic/loopback_error.h"
#include "logic/texts.h"
#include "win/console.h"
#include "win/exemption_model.h"

namespace trembit::loopback {

void PrintUsage() {
  for (std::wstring_view line : kUsageLines) PrintLine(line);
}

int PrintStatus() {
  const LoopbackExpected<ExemptionConfig> config = ReadExemptions();
  if (!config) {
    PrintLine(ErrorLine(config.error().text));
    return kExitStatusUnreadable;
  }
  if (config->sid_texts.empty()) {
    PrintLine(kNothingConfiguredLine);
    return kExitOk;
  }
  // Names are a courtesy: without an enumeration the SIDs are printed alone.
  const LoopbackExpected<AppContainerList> list = EnumerateAppContainers();
  for (const auto& line : StatusLines(config->sid_texts, list ? &list->entries : nullptr)) {
    PrintLine(line);
  }
  return kExitOk;
}

// Every AppContainer with its mark, for scripts and support: the same exit
// codes as the status, the error line in the list's own encoding.
int PrintList() {
  const LoopbackExpected<ExemptionConfig> config = ReadExemptions();
  if (!config) {
    PrintParsedLines({ErrorLine(config.error().text)});
    return kExitStatusUnreadable;
  }
  const LoopbackExpected<AppContainerList> list = EnumerateAppContainers();
  if (!list) {
    PrintParsedLines({ErrorLine(list.error().text)});
    return kExitStatusUnreadable;
  }
  PrintParsedLines(ListLines(list->entries, config->sid_texts));
  return kExitOk;
}

int ChangeExemption(const std::wstring& sid_text, bool add) {
  LoopbackExpected<win::UniqueSid> sid = ParseSidText(sid_text);
  if (!sid) {
    PrintLine(ErrorLine(sid.error().text));
    PrintLine(kSidHintLine);
    return kExitUsage;
  }
  const LoopbackExpected<void> changed = add ? AddExemption(sid->get()) : RemoveExemption(sid->get());
  sid->reset();
  if (changed) {
    PrintLine(add ? kSidEnabledLine : kSidDisabledLine);
    return kExitOk;
  }
  PrintLine(ErrorLine(changed.error().text));
  return IsWriteAccessDenied(changed.error()) ? kExitAccessDenied : kExitFailure;
}

int RunCommandLine(const std::vector<std::wstring_view>& args) {
  ConnectConsole();
  const Command command = ParseCommand(args);
  switch (command.kind) {
    case CommandKind::kHelp:
      PrintUsage();
      return kExitOk;
    case CommandKind::kStatus:
      return PrintStatus();
    case CommandKind::kList:
      return PrintList();
    case CommandKind::kEnable:
      return ChangeExemption(command.argument, true);
    case CommandKind::kDisable:
      return ChangeExemption(command.argument, false);
    case CommandKind::kMissingSid:
      PrintLine(MissingSidLine(command.argument));
      PrintUsage();
      return kExitUsage;
    case CommandKind::kUnknown:
      break;
  }
  PrintLine(UnknownArgumentLine(command.argument));
  PrintUsage();
  return kExitUsage;
}

}  // namespace trembit::loopback
