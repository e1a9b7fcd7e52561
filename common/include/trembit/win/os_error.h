#pragma once
// The system's message for a Windows error code, turned into the error texts
// of trembit/error_text.h (Windows only), and the Expected errors of a failed
// Win32 call.
#include <windows.h>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "trembit/expected.h"

namespace trembit {

// The system's message for a Windows error code, as FormatMessageW gives it
// (its line break included), or nothing when the system has none: the one
// FormatMessageW call of the programs. `language` is FormatMessageW's language
// id: 0, the helper's and helperctl's, lets the system choose (the thread's,
// the user's, then the system's language, then US English); the loopback
// manager asks for the user's default language,
// MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT).
std::optional<std::wstring> SystemMessage(DWORD code, DWORD language = 0);

// "<message> (os error <code>)", the message being FormatMessageW's text for
// the code ("Unknown error" when the system has none).
std::string OsError(DWORD code);

// "<message> (0x8007XXXX)", or the HRESULT alone without a message.
std::string HresultError(DWORD code);

// The errors of a failed Win32 call. Every such error is made by one of the
// four below, right where the call failed, and says what failed:
// "<what>: <message> (os error <code>)".
//
// The forms without `what` give "<message> (os error <code>)" alone. They
// are only for a text fixed by contract as the system's message itself: the
// helper's texts that carry it in a place of their own (the path policy's
// "(...)", the core launch's failure, the pipe listener's log and error-log
// lines; docs/helper-core.md). The failed call is then the line above.

// For a call that hands back its error code (the registry and security
// functions), or a code read earlier.
Unexpected<std::string> UnexpectedOsError(std::string_view what, DWORD code);

// For the call that has just failed, with the calling thread's last error.
// The error is read before anything else runs, so nothing that builds the
// text can change it: `what` is a fixed text, or a callable that makes it
// once the error is read.
//   if (!file) return UnexpectedLastError("Failed to open file");
//   if (!process) return UnexpectedLastError([&] { return "cannot open process " + std::to_string(id); });
inline Unexpected<std::string> UnexpectedLastError(const char* what) {
  const DWORD code = ::GetLastError();
  return UnexpectedOsError(what, code);
}
template <std::invocable What>
Unexpected<std::string> UnexpectedLastError(What&& what) {
  const DWORD code = ::GetLastError();
  return UnexpectedOsError(std::forward<What>(what)(), code);
}

// The system's message alone, for the texts fixed as such (above).
Unexpected<std::string> UnexpectedOsError(DWORD code);
inline Unexpected<std::string> UnexpectedLastError() {
  return UnexpectedOsError(::GetLastError());
}

}  // namespace trembit
