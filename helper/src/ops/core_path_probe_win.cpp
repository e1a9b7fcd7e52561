// The real answers to the path policy's file-system questions.
#include <windows.h>

#include "ops/core_path_policy.h"
#include "ops/path_syntax.h"
#include "ops/system_error.h"
#include "service/hub/config.h"
#include "trembit/win/owners.h"

namespace trembit::helper::ops {
namespace {

// Sharing every kind of access lets the open succeed beside handles that others already hold for
// reading, writing or deleting, as long as they share in turn.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::string_view kNulInPath = "strings passed to WinAPI cannot contain NULs";

// GetFullPathNameW's result in \\?\ form, so paths longer than MAX_PATH work.
Result<std::wstring> extended_path(const std::wstring& path) {
  if (path.find(L'\0') != std::wstring::npos) return Failure{std::string(kNulInPath)};
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  // The call without a buffer returns the size including the NUL, the second one the length
  // without it: 5 and then 4 for "C:\a". A second result of needed or more means the text no
  // longer fits.
  DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return Failure{os_error(::GetLastError())};
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return Failure{os_error(::GetLastError())};
  full.resize(length);
  return to_extended_length(full);
}

// An empty result means failure, and callers then read GetLastError() for the reason. A
// 300-character path does not fit the first 260, so the call returns 301; the next round returns
// 300, which is below the new size and ends the loop.
std::wstring final_path_of(HANDLE file, DWORD flags) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()), flags);
    if (length == 0) return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length);  // too small: length is the size needed, with the NUL
  }
}

// Pairs each drive such as "C:" with its device name. Bit 0 of the mask is A:, so a mask of 4
// means only C: exists. QueryDosDeviceW may return several strings, and the pair takes the text up
// to the first NUL, the current mapping. Drives whose query fails are left out.
std::vector<std::pair<std::wstring, std::wstring>> drive_devices() {
  std::vector<std::pair<std::wstring, std::wstring>> drives;
  DWORD mask = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    std::wstring drive{static_cast<wchar_t>(L'A' + i), L':'};
    wchar_t device[MAX_PATH];
    if (::QueryDosDeviceW(drive.c_str(), device, MAX_PATH) != 0) drives.emplace_back(drive, device);
  }
  return drives;
}

// Holds no state: each question about a path opens its own handle, so an answer describes the item
// at the moment of that call.
class WindowsCorePathProbe final : public CorePathProbe {
 public:
  Result<OwnAttributes> own_attributes(const std::wstring& path) override {
    auto extended = extended_path(path);
    if (!extended.ok()) return Failure{extended.error()};
    // Access 0 is enough to read metadata. FILE_FLAG_BACKUP_SEMANTICS is required to open a
    // directory, which the policy needs for the core's parent, and FILE_FLAG_OPEN_REPARSE_POINT
    // opens a link itself instead of its target.
    win::UniqueFile item(::CreateFileW(extended.value().c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
    if (!item) {
      // Saved before the directory lookup can overwrite it; if that lookup finds nothing either,
      // the caller gets the reason the open failed.
      DWORD open_error = ::GetLastError();
      if (open_error == ERROR_SHARING_VIOLATION || open_error == ERROR_ACCESS_DENIED) {
        if (auto found = attributes_from_directory(extended.value())) return *found;
      }
      return Failure{os_error(open_error)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(item.get(), &info)) return Failure{os_error(::GetLastError())};
    OwnAttributes result{info.dwFileAttributes, 0};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      // A failed tag query fails the whole question: a tag left at 0 would make IsLink() take the
      // item for no link.
      if (!::GetFileInformationByHandleEx(item.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return Failure{os_error(::GetLastError())};
      }
      result.reparse_tag = tag.ReparseTag;
    }
    return result;
  }

  Result<std::wstring> final_path(const std::wstring& path) override {
    auto extended = extended_path(path);
    if (!extended.ok()) return Failure{extended.error()};
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links, so the handle, and the name
    // read from it, belong to the target.
    win::UniqueFile item(::CreateFileW(extended.value().c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!item) return Failure{os_error(::GetLastError())};
    std::wstring dos = final_path_of(item.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (!dos.empty()) return dos;
    DWORD error = ::GetLastError();
    // Only this error leads to the second attempt, which asks for the NT device name and maps it
    // back through the drive letters. A device name that no drive matches ends as
    // ERROR_PATH_NOT_FOUND.
    if (error != ERROR_INVALID_FUNCTION) return Failure{os_error(error)};
    std::wstring nt = final_path_of(item.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (nt.empty()) return Failure{os_error(::GetLastError())};
    if (auto mapped = nt_path_to_dos(nt, drive_devices())) return *mapped;
    return Failure{os_error(ERROR_PATH_NOT_FOUND)};
  }

  std::optional<std::string> allowed_core_dir_setting() override {
    return config::environment_variable("HELPER_ALLOWED_CORE_DIR");
  }

  std::optional<std::wstring> own_executable() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return std::nullopt;
      // A truncated name fills the buffer and returns its full size, so only a smaller length
      // proves the path is complete. The buffer grows from 260 to 520 to 1040 and so on.
      if (length < path.size()) {
        path.resize(length);
        return path;
      }
      path.resize(path.size() * 2);  // truncated: try a larger buffer
    }
  }

 private:
  // For an item that cannot be opened while someone else holds it: the
  // directory entry still tells attributes and reparse tag.
  static std::optional<OwnAttributes> attributes_from_directory(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    win::UniqueFindHandle search(
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search) return std::nullopt;
    // dwReserved0 holds the reparse tag only when the reparse-point attribute is set, and IsLink()
    // checks that attribute before using the tag.
    return OwnAttributes{data.dwFileAttributes, data.dwReserved0};
  }
};

}  // namespace

Result<std::wstring> check_core_path(std::string_view requested) {
  // The probe can live on the stack because the policy uses it only during the call and keeps no
  // reference.
  WindowsCorePathProbe probe;
  return check_core_path(requested, probe);
}

}  // namespace trembit::helper::ops
