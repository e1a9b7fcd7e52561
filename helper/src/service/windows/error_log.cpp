/*
 * Appends a timestamped line to a log in the temporary directory. The writer picks the directory,
 * has the format helpers build the file name and the line, then opens the file and writes until no
 * bytes are left. Nothing is kept open between calls.
 */
#include "service/windows/error_log.h"

#include <windows.h>

#include <string>

#include "base/config.h"
#include "service/windows/error_log_format.h"
#include "trembit/utf.h"
#include "trembit/win/owners.h"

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
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return UnixSecondsFromFiletime(ticks);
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

}  // namespace

void WriteErrorLog(std::string_view error_text) noexcept {
  try {
    const std::string service_name = config::ServiceName();
    const std::wstring directory = TempDirectory();
    // Without a temporary directory there is nowhere sensible to write.
    if (directory.empty()) return;
    // The system returns the directory with a trailing backslash, so the name is joined directly.
    const std::wstring path = directory + ToUtf16Lossy(ErrorLogFileName(service_name));
    const std::string line = ErrorLogLine(UnixSecondsNow(), error_text);

    // Append access without general write access puts the data at the current end of the file, and
    // OPEN_ALWAYS creates the file when it is absent.
    win::UniqueFile file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    WriteAll(file.get(), line);
  } catch (...) {}
}

}  // namespace trembit::helper
