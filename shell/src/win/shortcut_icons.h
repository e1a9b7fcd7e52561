#pragma once
// Re-points the icon of the shell's desktop and Start-menu shortcuts at the
// executable when a marker value under HKCU\Software\Trembit asks for it,
// then removes the markers.
#include <windows.h>
#include <shobjidl.h>

#include <string>

namespace trembit::shell {

// Runs on a thread inside a single-threaded COM apartment.
void RefreshShortcutIcons();

// Every *.lnk directly in `folder` whose target is `executable` (any letter
// case) gets the icon (executable, 0) and is saved; then, when asked, the
// same in every sub-folder at any depth, never through a junction or a
// symbolic link.
void RefreshShortcutsInFolder(const std::wstring& folder, const std::wstring& executable, IShellLinkW& link,
                              IPersistFile& persist_file, bool search_subfolders);

}  // namespace trembit::shell
