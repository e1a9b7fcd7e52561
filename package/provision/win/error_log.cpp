/*
 * Builds one UTC-stamped line and appends it to a log in the temporary folder. A failed step ends
 * the attempt without a report, so the caller's outcome stands.
 */
#include "win/error_log.h"

#include <windows.h>

#include <cstdio>

#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"

namespace trembit::provision {

void AppendErrorLog(const std::string& command, const std::string& message) {
  const win::SystemText folder = win::TempPath();
  if (!folder.Ok()) return;
  // Append access without general write access puts the line at the file's end, and sharing lets
  // two running instances log to the same file.
  win::UniqueFile log(::CreateFileW((folder.text + kErrorLogName).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
  if (!log) return;
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u UTC ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  const std::string line = stamp + command + ": " + message + "\r\n";
  DWORD written = 0;
  ::WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace trembit::provision
