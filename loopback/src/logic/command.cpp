#include "logic/command.h"

namespace trembit::loopback {

Command ParseCommand(const std::vector<std::wstring_view>& args) {
  const std::wstring_view first = args.empty() ? std::wstring_view{} : args.front();
  if (first == L"--help" || first == L"-h" || first == L"/?") return {CommandKind::kHelp, {}};
  if (first == L"--status") return {CommandKind::kStatus, {}};
  if (first == L"--list") return {CommandKind::kList, {}};
  if (first == L"--enable" || first == L"--disable") {
    if (args.size() < 2) return {CommandKind::kMissingSid, std::wstring(first)};
    return {first == L"--enable" ? CommandKind::kEnable : CommandKind::kDisable, std::wstring(args[1])};
  }
  return {CommandKind::kUnknown, std::wstring(first)};
}

}  // namespace trembit::loopback
