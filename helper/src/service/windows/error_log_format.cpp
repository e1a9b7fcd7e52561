#include "service/windows/error_log_format.h"

namespace trembit::helper {

std::string_view ErrorLogFileName(std::string_view service_name) {
  // The match is case-sensitive and may fall anywhere in the name.
  return service_name.find("Dev") != std::string_view::npos ? "trembit_dev_helper_error.log"
                                                            : "trembit_helper_error.log";
}

std::uint64_t UnixSecondsFromFiletime(std::uint64_t ticks) {
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  // Earlier ticks would wrap in the unsigned subtraction and give a huge time.
  if (ticks < kUnixEpochTicks) return 0;
  // Ticks of 116444736019999999 leave 19999999, which truncates to 1.
  return (ticks - kUnixEpochTicks) / 10000000ULL;
}

std::string ErrorLogLine(std::uint64_t unix_seconds, std::string_view error_text) {
  std::string line;
  line.reserve(error_text.size() + 40);
  line += '[';
  line += std::to_string(unix_seconds);
  line += "] service error: ";
  line += error_text;
  line += '\n';
  return line;
}

bool MayWriteErrorLog(const ErrorLogTarget& target) {
  if (target.reparse_point || target.names != 1) return false;
  return target.created || target.owned_by_helper;
}

}  // namespace trembit::helper
