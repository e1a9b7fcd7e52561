// desktop_keeper.exe: holds a Wine session's desktop open for a window test class.
//
// Wine starts its desktop process when a program of the session first needs a
// window, and ends it a second or two after the last program attached to the
// desktop has ended. A class of window tests would start it again for every
// test, and a start that fails leaves no program of that Wine server session
// able to create a window, whatever display it is given. So the window tests
// start this program once, before their first window, and check that it says
// "ready":
//   - it creates and destroys one hidden top-level window, which needs the
//     desktop, and exits with 1 if that fails;
//   - it writes "ready" and a line feed to its standard output;
//   - it stays attached to the desktop until its standard input ends, and then
//     exits with 0.
#include <windows.h>

#include <cstdio>

namespace {

bool DesktopTakesAWindow() {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    return false;
  }
  DestroyWindow(window);
  return true;
}

void WaitForEndOfInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD read = 0;
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {}
}

}  // namespace

int main() {
  if (!DesktopTakesAWindow()) {
    std::fprintf(stderr, "desktop_keeper: no window could be created (error %lu)\n", GetLastError());
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}
