#pragma once
// Run-time binding of the network-isolation functions. FirewallAPI.dll is
// loaded from the system folder on first use (not linked), so the program starts everywhere and can
// say exactly what is missing. The binding is made once per process and never
// retried.
#include <windows.h>

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "logic/loopback_error.h"
#include "trembit/win/owners.h"
#include "win/network_isolation.h"

namespace trembit::loopback {

struct LoopbackApi {
  win::UniqueModule library;  // freed at process exit
  EnumAppContainersFn enumerate = nullptr;
  FreeAppContainersFn free = nullptr;
  GetAppContainerConfigFn read_configuration = nullptr;
  SetAppContainerConfigFn write_configuration = nullptr;
  LoopbackError error;  // why the API is unavailable; its text is empty when available
  bool available = false;
};

// The process-wide binding, created on the first call (thread-safe).
const LoopbackApi& GetLoopbackApi();

// " (Win32 error <code>: <system text>)", or empty for code 0.
std::wstring Win32ErrorSuffix(DWORD code);

// The error of a call that gave `code`: `text` followed by the code's Win32
// suffix:
//   (FailedStep::kRead, 5, kReadFailed) -> "failed to read the loopback exemption
//                                           configuration (Win32 error 5: Access denied.)"
LoopbackError Win32Error(FailedStep step, DWORD code, std::wstring_view text);

// The error of the call that has just failed, with the calling thread's last
// error, read before anything else runs so that nothing building the text can
// change it. `text(suffix)` makes the text around the suffix, as the message
// builders of logic/texts do:
//   LastWin32Error(FailedStep::kBinding, [](std::wstring_view suffix) { return LoadFailedMessage(suffix); })
template <typename Text>
requires std::invocable<Text, std::wstring_view> LoopbackError LastWin32Error(FailedStep step, Text&& text) {
  const DWORD code = ::GetLastError();
  return {step, code, std::forward<Text>(text)(Win32ErrorSuffix(code))};
}

}  // namespace trembit::loopback
