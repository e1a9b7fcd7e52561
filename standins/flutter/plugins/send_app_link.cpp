// The app-links library's hand-over: passes this start's arguments (UTF-8,
// each followed by '\n') to the running instance's window, whose engine
// receives them as a top-level message.
#include <windows.h>
#include <shellapi.h>
#include <standin_engine_extras.h>
#include <trembit/flutter/plugin_api.h>
#include <trembit/utf.h>
#include <trembit/win/owners.h>

#include <string>

TREMBIT_PLUGIN_API void SendAppLink(HWND window) {
  int count = 0;
  trembit::win::UniqueLocal<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::string payload;
  for (int i = 1; argv && i < count; ++i) payload += trembit::ToUtf8Lossy(argv.get()[i]) + '\n';

  COPYDATASTRUCT data{};
  data.dwData = kStandinAppLinkTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
}
