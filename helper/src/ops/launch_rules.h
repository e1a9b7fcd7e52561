#pragma once
// The text the core is started with, built without system calls.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trembit/expected.h"

namespace trembit::helper::ops {

// One argument written by the Windows argument rules, so the core's
// CommandLineToArgvW gives back exactly `arg`:
//   hello            -> hello
//   ""               -> ""
//   a "b" c          -> "a \"b\" c"
//   x\"y             -> x\\\"y        (backslashes before a quote doubled)
//   C:\dir with\     -> "C:\dir with\\" (trailing backslashes doubled inside quotes)
std::wstring QuoteArgument(std::wstring_view arg);

// "<canonical core path>" <quoted arg>
std::wstring CoreCommandLine(std::wstring_view canonical_path, std::wstring_view arg);

// Ordinal comparison that ignores case: negative, zero or positive.
using NameCompare = std::function<int(std::wstring_view, std::wstring_view)>;

// The core's environment block: every "NAME=value" entry of the helper's own
// environment plus SAFE_PATHS=<home_dir> (replacing an entry of that name in
// any case), sorted by name with `compare`, each entry ended by a NUL and the
// block by one more NUL.
std::wstring EnvironmentBlock(const std::vector<std::wstring>& entries, std::wstring_view home_dir,
                              const NameCompare& compare);

// The name part of an environment entry; a leading "=" belongs to the name
// ("=C:=C:\dir" has the name "=C:").
std::wstring_view EnvironmentEntryName(std::wstring_view entry);

// Why the client's launch inputs cannot be used. Found before the running
// core is touched, so a refused start leaves it running.
enum class LaunchRefusal {
  kNulByte,             // a NUL in arg or home_dir: no C string can carry it
  kCommandLineTooLong,  // more than the system's 32767 characters, NUL included
};

inline constexpr std::size_t kMaxCommandLineChars = 32767;

// What the process creation is given besides the application name.
struct LaunchPlan {
  std::wstring command_line;
  std::optional<std::wstring> environment;  // only when a home_dir was given
};

// Checks and builds the launch inputs in this order: NUL in arg or home_dir,
// the command line's length, then the environment block (the helper's
// environment is read only when a home_dir is given).
Expected<LaunchPlan, LaunchRefusal> PlanLaunch(std::wstring_view canonical_path, std::string_view arg,
                                               const std::optional<std::string>& home_dir,
                                               const std::function<std::vector<std::wstring>()>& environment,
                                               const NameCompare& compare);

// How the core monitor writes an exit code: "exit code: 3", or in hexadecimal
// when the highest bit is set: "exit code: 0xc0000005".
std::string ExitStatusText(std::uint32_t exit_code);

}  // namespace trembit::helper::ops
