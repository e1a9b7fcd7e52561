#include "service/windows/error_log.h"

#include <windows.h>
#include <aclapi.h>

#include <string>

#include "base/config.h"
#include "base/service_account.h"
#include "service/windows/error_log_format.h"
#include "trembit/utf.h"
#include "trembit/win/file_time.h"
#include "trembit/win/owners.h"
#include "trembit/win/sid_text.h"

namespace trembit::helper {
namespace {

using GetTempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W where the system has it (looked up once), else GetTempPathW.
GetTempPathFn TempPathFunction() {
  static const GetTempPathFn function = [] {
    if (HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll")) {
      if (FARPROC found = ::GetProcAddress(kernel32, "GetTempPath2W")) {
        return reinterpret_cast<GetTempPathFn>(reinterpret_cast<void*>(found));
      }
    }
    return &::GetTempPathW;
  }();
  return function;
}

std::wstring TempDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = TempPathFunction()(MAX_PATH + 1, buffer);
  // Zero means the call failed. A length above MAX_PATH is the size it would have needed, and the
  // buffer then holds no usable path.
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(buffer, length);
}

std::uint64_t UnixSecondsNow() {
  return UnixSecondsFromFiletime(win::SystemTimeTicksNow());
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      // Nothing has been removed from `bytes` yet, so the repeat sends the same range.
      if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;  // interrupted: repeat
      return false;
    }
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(written);
  }
  return true;
}

// Whether the open file's owner is the account the helper runs as.
bool OwnedByHelper(HANDLE file) {
  PSID owner = nullptr;
  win::UniqueLocal<void> descriptor;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        descriptor.put()) != ERROR_SUCCESS ||
      owner == nullptr) {
    return false;
  }
  auto owner_sid = win::SidText(owner);
  auto account = CurrentServiceAccount();
  return owner_sid && account && (*owner_sid == account->user || *owner_sid == account->default_owner);
}

}  // namespace

bool AppendErrorLogLine(const std::wstring& path, std::string_view line) noexcept {
  try {
    // The name itself is opened, a link there included, so nothing is
    // followed before the checks below have looked at it.
    win::UniqueFile file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | READ_CONTROL,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    ErrorLogTarget target;
    target.created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return false;
    target.reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    target.names = info.nNumberOfLinks;
    target.owned_by_helper = !target.created && OwnedByHelper(file.get());
    if (!MayWriteErrorLog(target)) return false;
    return WriteAll(file.get(), line);
  } catch (...) {
    return false;
  }
}

void WriteErrorLog(std::string_view error_text) noexcept {
  try {
    const std::string service_name = config::ServiceName();
    const std::wstring directory = TempDirectory();
    // Without a temporary directory there is nowhere sensible to write.
    if (directory.empty()) return;
    AppendErrorLogLine(directory + ToUtf16Lossy(ErrorLogFileName(service_name)),
                       ErrorLogLine(UnixSecondsNow(), error_text));
  } catch (...) {}
}

}  // namespace trembit::helper
