#pragma once
// Run-time binding of the network-isolation functions. FirewallAPI.dll is
// loaded from the system folder on first use (not linked), so the program starts everywhere and can
// say exactly what is missing. The binding is made once per process and never
// retried.
#include <windows.h>

#include <string>

#include "trembit/win/owners.h"
#include "win/network_isolation.h"

namespace trembit::loopback {

struct LoopbackApi {
  win::UniqueModule library;  // freed at process exit
  EnumAppContainersFn enumerate = nullptr;
  FreeAppContainersFn free = nullptr;
  GetAppContainerConfigFn read_configuration = nullptr;
  SetAppContainerConfigFn write_configuration = nullptr;
  std::wstring error_text;  // why the API is unavailable; empty when available
  bool available = false;
};

// The process-wide binding, created on the first call (thread-safe).
const LoopbackApi& GetLoopbackApi();

// " (Win32 error <code>: <system text>)", or empty for code 0.
std::wstring Win32ErrorSuffix(DWORD code);

}  // namespace trembit::loopback
