#pragma once
// Every fixed text of the loopback manager and the small rules that build its
// messages. Pure functions: no system call, so they build and test natively.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/read_back.h"

namespace trembit::loopback {

inline constexpr std::wstring_view kProgramTitle = L"Trembit Loopback Manager";

// The usage text, one entry per line (each printed followed by a line feed).
inline constexpr std::array<std::wstring_view, 15> kUsageLines = {
    L"Trembit Loopback Manager",
    L"",
    L"Usage:",
    L"  TrembitLoopbackManager                 Launch the graphical manager",
    L"  TrembitLoopbackManager --status        Print the current exemptions",
    L"  TrembitLoopbackManager --list          Print every AppContainer and whether it is exempt",
    L"  TrembitLoopbackManager --enable <SID>  Add a SID to the exemptions",
    L"  TrembitLoopbackManager --disable <SID> Remove a SID from the exemptions",
    L"  TrembitLoopbackManager --help          Show this message",
    L"",
    L"Arguments are AppContainer SIDs (S-1-15-2-...), not package family",
    L"names. Use --list to list the SIDs available on this machine.",
    L"",
    L"Writing exemptions (--enable / --disable) and applying changes in the",
    L"graphical manager require administrator privileges.",
};

inline constexpr std::wstring_view kSidHintLine =
    L"Arguments are AppContainer SIDs (S-1-15-2-...), not package family names.";
inline constexpr std::wstring_view kNothingConfiguredLine = L"(no loopback exemptions are currently configured)";
inline constexpr std::wstring_view kSidEnabledLine = L"SID enabled.";
// Whether an AppContainer is exempt, as the window's column and "--list" say it.
inline constexpr std::wstring_view kExemptText = L"Exempt";
inline constexpr std::wstring_view kBlockedText = L"Blocked";
inline constexpr std::wstring_view kSidDisabledLine = L"SID disabled.";

// Error texts of the binding and the model.
inline constexpr std::wstring_view kUnavailablePrefix = L"Required Windows Network Isolation API is unavailable: ";
inline constexpr std::wstring_view kEnumerateFailed = L"failed to enumerate AppContainers";
inline constexpr std::wstring_view kReadFailed = L"failed to read the loopback exemption configuration";
inline constexpr std::wstring_view kWriteFailed = L"failed to write the loopback exemption configuration";
inline constexpr std::wstring_view kWriteAccessDenied =
    L"access denied while writing the loopback exemption configuration. Administrator "
    L"privileges are required.";
inline constexpr std::wstring_view kInvalidSid = L"the supplied SID is not valid";
inline constexpr std::wstring_view kEmptySid = L"empty SID";
inline constexpr std::wstring_view kReadingStatus = L"Reading AppContainers...";

// "Required ... unavailable: could not load FirewallAPI.dll." + suffix.
std::wstring LoadFailedMessage(std::wstring_view win32_suffix);
// "Required ... unavailable: <function> was not exported by FirewallAPI.dll."
std::wstring NotExportedMessage(std::wstring_view function_name);

// Removes every trailing carriage return, line feed and space, in any mix:
// L"Access denied.\r\n" -> L"Access denied.", L"a \r\n \n" -> L"a".
std::wstring_view TrimTrailingBreaks(std::wstring_view text);

// The suffix every error of the tool carries after a Windows error code:
//   (5, L"Access denied.\r\n") -> L" (Win32 error 5: Access denied.)"
//   (317, nullopt)             -> L" (Win32 error 317: unknown error)"
//   (0, anything)              -> L""
// `system_text` is what the system has for the code, or nothing.
std::wstring FormatWin32Suffix(std::uint32_t code, std::optional<std::wstring_view> system_text);

// "\"bogus\" is not a valid SID string" + suffix.
std::wstring SidStringRejected(std::wstring_view text, std::wstring_view win32_suffix);
// "\"text\" parsed but is not a valid SID".
std::wstring SidParsedInvalid(std::wstring_view text);

// Command-line lines.
std::wstring ErrorLine(std::wstring_view error_text);          // "Error: " + text
std::wstring UnknownArgumentLine(std::wstring_view argument);  // Error: unknown argument "x".
std::wstring MissingSidLine(std::wstring_view option);         // Error: --enable requires ...

// Window status texts.
std::wstring ListSummary(std::size_t rows, std::size_t exempt);  // "3 AppContainer(s); 1 exempt."
std::wstring AppliedSummary(std::size_t written);                // "Applied 2 exemption(s)."

// After an Apply that Windows partly refused, `refused` holding the shown
// names and `held` the applied exemptions the read-back holds:
//   "Applied 2 exemption(s); Windows refused: Weather, Notes."
std::wstring RefusedSummary(std::size_t held, const std::vector<std::wstring>& refused);
// The message box of that Apply: the refused names one a line, then what the
// read-back found:
//   "... Applied 2 exemption(s). The other checked AppContainers are exempt."
//   "... Applied 1 exemption(s). The exemptions now differ from those Apply wrote: 3 are configured."
//   "... The exemptions could not be read back: " + read error
std::wstring RefusedMessage(const std::vector<std::wstring>& refused, const ApplyReadBack& read_back);
// The status line after an Apply whose whole list was written but whose
// read-back differs from it:
//   "Applied 1 exemption(s). The exemptions now differ from those Apply wrote: 3 are configured."
std::wstring WrittenButDiffers(const ApplyReadBack& read_back);
// An Apply that Windows refused because of AppContainers exempt before Apply:
//   "Windows refuses the loopback exemption of Weather, which is exempt now, so no list that keeps it
//    can be written. Uncheck it and press Apply again."
// (with two or more names: "..., which are exempt now, ... keeps them ... Uncheck them ...").
std::wstring KeptRefusedMessage(const std::vector<std::wstring>& refused);

// Apply before a successful read: it would write a selection made without
// knowing what is configured.
inline constexpr std::wstring_view kApplyNeedsRead =
    L"Apply is not possible: the loopback exemption configuration could not be read, so nothing was written. "
    L"Press Refresh to read it again.";
// Apply found the exemptions changed since the list was read, and wrote nothing.
inline constexpr std::wstring_view kChangedElsewhere =
    L"The exemptions were changed elsewhere since the list was read, so nothing was written. The list shows them "
    L"now, with your own changes kept: press Apply again to write it.";
inline constexpr std::wstring_view kClosingStatus = L"Closing: finishing the write in progress...";
// The failure of an Apply that Close called off, as its message begins.
inline constexpr std::wstring_view kApplyCalledOff = L"Apply was called off when the window was closed.";
// Shown by Windows beside the window when the session ends during an Apply.
inline constexpr std::wstring_view kShutdownBlockReason = L"Applying loopback exemptions";

// An Apply that an unexpected error stopped (out of memory, say), `what`
// being the error's own words:
//   "Apply stopped on an unexpected error: std::bad_alloc."
//   "Apply stopped on an unexpected error." (nothing said)
std::wstring ApplyInterrupted(std::wstring_view what);
// An Apply that could not start its writes: "Apply could not start: <what>. Nothing was written."
std::wstring ApplyNotStarted(std::wstring_view what);

// "Applying: write 3 of at most 256"
std::wstring ApplyingStatus(std::size_t write, std::size_t bound);

// The failure text of a search stopped by its write bound, naming (at most
// ten of) the AppContainers it left undecided:
//   "Windows refused the list, and the search for the AppContainers it refuses
//    stopped at its limit of 256 writes. Not tried: A, B and 3 more."
std::wstring WriteBoundReached(std::size_t bound, const std::vector<std::wstring>& untried);

// The message of an Apply that ended without standing: the failure, the
// restore's error when writing the earlier configuration back failed, and what
// the read-back found:
//   failure + " The exemptions are as they were before Apply."
//   failure + " Restoring the earlier exemptions failed: " + error +
//     " The exemptions now differ from those before Apply: 2 are configured."
//   failure + " The exemptions could not be read back: " + read error
std::wstring FailedApplyMessage(std::wstring_view failure, std::wstring_view restore_error,
                                const ApplyReadBack& read_back);

}  // namespace trembit::loopback
