#include "shortcut_icons.h"

#include <shlobj.h>
#include <trembit/win/owners.h>

#include "com_ptr.h"
#include "shortcut_rules.h"

namespace trembit::shell {
namespace {

constexpr wchar_t kTrembitKey[] = L"Software\\Trembit";
constexpr wchar_t kUseDarkIcon[] = L"UseDarkIcon";
constexpr wchar_t kPendingUpdate[] = L"PendingShortcutIconUpdate";

bool RefreshRequested() {
  win::UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTrembitKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  return RegQueryValueExW(key.get(), kUseDarkIcon, nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS ||
         RegQueryValueExW(key.get(), kPendingUpdate, nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS;
}

void DeleteMarkers() {
  win::UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTrembitKey, 0, KEY_SET_VALUE, key.put()) !=
      ERROR_SUCCESS) {
    return;
  }
  RegDeleteValueW(key.get(), kUseDarkIcon);
  RegDeleteValueW(key.get(), kPendingUpdate);
}

std::wstring ExecutablePath() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(buffer, length);
}

void RepointIfTargetIsExecutable(const std::wstring& shortcut, const std::wstring& executable,
                                 IShellLinkW& link, IPersistFile& persist_file) {
  if (FAILED(persist_file.Load(shortcut.c_str(), STGM_READWRITE))) return;
  wchar_t target[MAX_PATH] = {};
  if (FAILED(link.GetPath(target, MAX_PATH, nullptr, 0))) return;
  if (!IsSameExecutable(target, executable)) return;
  if (SUCCEEDED(link.SetIconLocation(executable.c_str(), 0))) {
    persist_file.Save(shortcut.c_str(), TRUE);
  }
}

}  // namespace

void RefreshShortcutsInFolder(const std::wstring& folder, const std::wstring& executable,
                              IShellLinkW& link, IPersistFile& persist_file,
                              bool search_subfolders) {
  WIN32_FIND_DATAW entry{};
  {
    win::UniqueFindHandle search(FindFirstFileW((folder + L"\\*.lnk").c_str(), &entry));
    if (search) {
      do {
        RepointIfTargetIsExecutable(folder + L"\\" + entry.cFileName, executable, link,
                                    persist_file);
      } while (FindNextFileW(search.get(), &entry));
    }
  }
  if (!search_subfolders) return;
  win::UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return;
  do {
    if (IsSubfolderToSearch(entry.cFileName, entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      RefreshShortcutsInFolder(folder + L"\\" + entry.cFileName, executable, link, persist_file,
                               true);
    }
  } while (FindNextFileW(search.get(), &entry));
}

static void RefreshShortcutsInKnownFolders(const std::wstring& executable) {
  // One link object and its persist-file interface serve every shortcut; the
  // interface is released before the link (reverse declaration order).
  ComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.put())))) {
    return;
  }
  ComPtr<IPersistFile> persist_file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist_file.put())))) {
    return;
  }
  for (const ShortcutFolder& row : kShortcutFolders) {
    wchar_t folder[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathW(nullptr, row.csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) {
      RefreshShortcutsInFolder(folder, executable, *link, *persist_file, row.search_subfolders);
    }
  }
}

void RefreshShortcutIcons() {
  if (!RefreshRequested()) return;
  const std::wstring executable = ExecutablePath();
  if (!executable.empty()) {
    RefreshShortcutsInKnownFolders(executable);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  }
  DeleteMarkers();
}

}  // namespace trembit::shell
