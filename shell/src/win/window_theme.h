#pragma once
// The title bar follows the user's app theme (dark or light).
#include <windows.h>

#include <optional>

namespace trembit::shell {

// Writes the dark-mode attribute of a window. The real writer calls the
// desktop window manager; tests put a recording one in its place, since
// Wine accepts the attribute but draws nothing.
using DarkModeWriter = void (*)(HWND window, BOOL dark);

void WriteDarkModeAttribute(HWND window, BOOL dark);

// "AppsUseLightTheme" under the user's Personalize key, when it is a DWORD.
std::optional<DWORD> ReadAppsUseLightTheme();

// Dark (TRUE) when the value is 0, light (FALSE) otherwise; nothing is
// written when the value cannot be read.
void ApplySystemTheme(HWND window, DarkModeWriter writer = WriteDarkModeAttribute);

}  // namespace trembit::shell
