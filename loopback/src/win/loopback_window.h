#pragma once
// The window face of the program: the AppContainers with a checkbox each
// (checked = exempt from loopback isolation), a filter box above them,
// Refresh, Select All, Apply, Close and a status line.
#include <windows.h>

namespace trembit::loopback {

inline constexpr int kListId = 1001;
inline constexpr int kRefreshId = 1002;
inline constexpr int kSelectAllId = 1003;
inline constexpr int kApplyId = 1004;
inline constexpr int kCloseId = 1005;
inline constexpr int kStatusId = 1006;
inline constexpr int kFilterId = 1007;  // the filter box above the list
inline constexpr wchar_t kWindowClassName[] = L"TrembitLoopbackWindow";

// Opens the window and runs its loop: 0 when it was closed, 1 when the class or
// the window could not be created.
int RunWindow(HINSTANCE instance);

void RefreshList();
void ToggleAllChecks();
void ApplySelection();

}  // namespace trembit::loopback
