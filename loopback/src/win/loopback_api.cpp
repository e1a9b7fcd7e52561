#include "win/loopback_api.h"

#include <optional>

#include "logic/texts.h"
#include "trembit/win/os_error.h"

namespace trembit::loopback {
namespace {

template <typename Fn>
bool Bind(HMODULE library, const char* name, Fn& slot, LoopbackError& error) {
  slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
  if (slot) return true;
  error = {FailedStep::kBinding, 0,
           NotExportedMessage(std::wstring(name, name + std::char_traits<char>::length(name)))};
  return false;
}

LoopbackApi CreateBinding() {
  LoopbackApi api;
  // The system folder only: the program may run elevated, and the default
  // search order would load a FirewallAPI.dll lying beside it (a downloads
  // folder, a per-user install) first.
  api.library.reset(::LoadLibraryExW(L"FirewallAPI.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!api.library) {
    api.error =
        LastWin32Error(FailedStep::kBinding, [](std::wstring_view suffix) { return LoadFailedMessage(suffix); });
    return api;
  }
  const HMODULE library = api.library.get();
  // The first missing function, in this order, is the one reported.
  api.available = Bind(library, kEnumAppContainersName, api.enumerate, api.error) &&
                  Bind(library, kFreeAppContainersName, api.free, api.error) &&
                  Bind(library, kGetAppContainerConfigName, api.read_configuration, api.error) &&
                  Bind(library, kSetAppContainerConfigName, api.write_configuration, api.error);
  return api;
}

}  // namespace

const LoopbackApi& GetLoopbackApi() {
  static const LoopbackApi api = CreateBinding();
  return api;
}

std::wstring Win32ErrorSuffix(DWORD code) {
  if (code == 0) return {};
  // The user's default language (neutral language, default sub-language).
  const std::optional<std::wstring> message = SystemMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  std::optional<std::wstring_view> system_text;
  if (message) system_text = *message;
  return FormatWin32Suffix(code, system_text);
}

LoopbackError Win32Error(FailedStep step, DWORD code, std::wstring_view text) {
  std::wstring message(text);
  message += Win32ErrorSuffix(code);
  return {step, code, std::move(message)};
}

}  // namespace trembit::loopback
