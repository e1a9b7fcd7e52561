#pragma once
// Which shortcuts the icon refresh touches and where it looks for them.
#include <array>
#include <string_view>

namespace trembit::shell {

// True when a shortcut's target is the executable: the same path in any
// letter case (L"C:\\App\\Trembit.exe" matches L"c:\\app\\TREMBIT.EXE").
bool IsSameExecutable(std::wstring_view shortcut_target, std::wstring_view executable);

// A directory entry the Start-menu search descends into: a directory other
// than "." and "..".
bool IsSubfolderToSearch(std::wstring_view name, bool is_directory);

struct ShortcutFolder {
  int csidl;
  bool search_subfolders;
};

// User desktop, common desktop (flat); user and common Start-menu programs
// (at every depth), in this order.
inline constexpr std::array<ShortcutFolder, 4> kShortcutFolders{{
    {0x10, false},
    {0x19, false},
    {0x02, true},
    {0x17, true},
}};

}  // namespace trembit::shell
