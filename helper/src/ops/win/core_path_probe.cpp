// The real answers to the path policy's file-system questions, the core
// file's from the one handle the start keeps.
#include "ops/win/core_path_probe.h"

#include <windows.h>

#include "base/config.h"
#include "ops/core_path_policy.h"
#include "ops/path_syntax.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::helper::ops {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::string_view kNulInPath = "strings passed to WinAPI cannot contain NULs";

// GetFullPathNameW's result in \\?\ form, so paths longer than MAX_PATH work.
Expected<std::wstring> ExtendedPath(const std::wstring& path) {
  if (path.find(L'\0') != std::wstring::npos) return Unexpected(std::string(kNulInPath));
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  auto full = win::FullPathName(path.c_str());
  if (!full.Ok()) return UnexpectedOsError(full.error);
  return ToExtendedLength(full.text);
}

std::vector<std::pair<std::wstring, std::wstring>> DriveDevices() {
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

// Own attributes of an item opened with FILE_FLAG_OPEN_REPARSE_POINT.
Expected<OwnAttributes> AttributesOf(HANDLE item) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(item, &info)) return UnexpectedLastError();
  OwnAttributes result{info.dwFileAttributes, 0};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(item, FileAttributeTagInfo, &tag, sizeof tag)) return UnexpectedLastError();
    result.reparse_tag = tag.ReparseTag;
  }
  return result;
}

// The final path of an open item in DOS-volume form, or through the NT form
// where the system refuses that.
Expected<std::wstring> FinalPathOf(HANDLE item) {
  auto dos = win::FinalPathName(item, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (dos.Ok()) return dos.text;
  if (dos.error != ERROR_INVALID_FUNCTION) return UnexpectedOsError(dos.error);
  auto nt = win::FinalPathName(item, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  if (!nt.Ok()) return UnexpectedOsError(nt.error);
  if (auto mapped = NtPathToDos(nt.text, DriveDevices())) return *mapped;
  return UnexpectedOsError(ERROR_PATH_NOT_FOUND);
}

class WindowsCorePathProbe final : public CorePathProbe {
 public:
  Expected<OwnAttributes> OpenCoreFile(const std::wstring& path) override {
    auto extended = ExtendedPath(path);
    if (!extended) return Unexpected(extended.error());
    // Read access for the hash, and sharing for readers only: while the
    // handle is held, nobody can write, rename or delete the file. A link
    // at the end is opened as the link, which the policy then refuses.
    win::UniqueFile file(::CreateFileW(extended.value().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      // The policy goes on by name, for its own texts; the start then fails
      // with this error as the image check's open.
      open_error_ = ::GetLastError();
      core_path_ = path;
      return GetOwnAttributes(path);
    }
    auto attributes = AttributesOf(file.get());
    if (attributes) core_file_ = std::move(file);
    return attributes;
  }

  Expected<std::wstring> CoreFileFinalPath() override {
    if (core_file_) return FinalPathOf(core_file_.get());
    return FinalPath(core_path_);
  }

  // The file OpenCoreFile opened, or the error that kept it from opening.
  Expected<win::UniqueFile, DWORD> TakeCoreFile() {
    if (!core_file_) return Unexpected(open_error_);
    return std::move(core_file_);
  }

  Expected<OwnAttributes> GetOwnAttributes(const std::wstring& path) override {
    auto extended = ExtendedPath(path);
    if (!extended) return Unexpected(extended.error());
    win::UniqueFile item(::CreateFileW(extended.value().c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!item) {
      DWORD open_error = ::GetLastError();
      if (open_error == ERROR_SHARING_VIOLATION || open_error == ERROR_ACCESS_DENIED) {
        if (auto found = AttributesFromDirectory(extended.value())) return *found;
      }
      return UnexpectedOsError(open_error);
    }
    return AttributesOf(item.get());
  }

  Expected<std::wstring> FinalPath(const std::wstring& path) override {
    auto extended = ExtendedPath(path);
    if (!extended) return Unexpected(extended.error());
    win::UniqueFile item(::CreateFileW(extended.value().c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!item) return UnexpectedLastError();
    return FinalPathOf(item.get());
  }

  std::optional<std::string> AllowedCoreDirSetting() override {
    return config::EnvironmentVariable("HELPER_ALLOWED_CORE_DIR");
  }

  std::optional<std::wstring> OwnExecutable() override {
    auto path = win::ModuleFileName();
    if (!path.Ok()) return std::nullopt;
    return std::move(path.text);
  }

 private:
  // For an item that cannot be opened while someone else holds it: the
  // directory entry still tells attributes and reparse tag.
  static std::optional<OwnAttributes> AttributesFromDirectory(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    win::UniqueFindHandle search(
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search) return std::nullopt;
    return OwnAttributes{data.dwFileAttributes, data.dwReserved0};
  }

  win::UniqueFile core_file_;
  std::wstring core_path_;  // as requested, when the core file did not open
  DWORD open_error_ = ERROR_SUCCESS;
};

}  // namespace

Expected<CheckedCorePath> CheckCorePath(std::string_view requested) {
  WindowsCorePathProbe probe;
  auto canonical = CheckCorePath(requested, probe);
  if (!canonical) return Unexpected(canonical.error());
  auto file = probe.TakeCoreFile();
  if (!file) return UnexpectedOsError("Failed to open file", file.error());
  return CheckedCorePath{std::move(canonical.value()), std::move(file.value())};
}

}  // namespace trembit::helper::ops
