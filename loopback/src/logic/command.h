#pragma once
// Which command a command line asks for. Only the first argument selects the
// command (whole, case-sensitive match); "--enable" and "--disable" take the
// second argument as the SID text and ignore the rest, the others ignore
// every further argument.
#include <string>
#include <string_view>
#include <vector>

namespace trembit::loopback {

enum class CommandKind { kHelp, kStatus, kList, kEnable, kDisable, kMissingSid, kUnknown };

struct Command {
  CommandKind kind = CommandKind::kUnknown;
  std::wstring argument;  // the SID text, or the offending first argument
};

// `args` holds the arguments after the program path; it is not empty.
//   {"--enable", "S-1-15-2-1", "x"} -> kEnable "S-1-15-2-1"
//   {"--ENABLE"}                    -> kUnknown "--ENABLE"
//   {"--disable"}                   -> kMissingSid "--disable"
Command ParseCommand(const std::vector<std::wstring_view>& args);

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitStatusUnreadable = 2;
inline constexpr int kExitAccessDenied = 3;
inline constexpr int kExitUsage = 5;

}  // namespace trembit::loopback
