// TrembitLoopbackManager: without arguments the window, otherwise the command line.
#include <windows.h>

#include <shellapi.h>

#include <string_view>
#include <vector>

#include "trembit/win/owners.h"
#include "win/command_line.h"
#include "win/loopback_window.h"

namespace {

int Run(HINSTANCE instance) {
  int count = 0;
  trembit::win::UniqueLocal<LPWSTR> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!argv) return 1;
  if (count <= 1) return trembit::loopback::RunWindow(instance);
  std::vector<std::wstring_view> args(argv.get() + 1, argv.get() + count);
  return trembit::loopback::RunCommandLine(args);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  try {
    return Run(instance);
  } catch (...) {  // out of memory: a failure, never a crash
    return 1;
  }
}
