#pragma once
// The error log's pure pieces: which file, and what one line looks like.
//   ErrorLogFileName("TrembitHelperService")    -> "trembit_helper_error.log"
//   ErrorLogFileName("TrembitHelperServiceDev") -> "trembit_dev_helper_error.log"
//   ErrorLogLine(1700000000, "boom")             -> "[1700000000] service error: boom\n"
#include <cstdint>
#include <string>
#include <string_view>

namespace trembit::helper {

std::string_view ErrorLogFileName(std::string_view service_name);

// 100-nanosecond ticks since 1601-01-01 UTC -> whole seconds since 1970, 0 before 1970.
std::uint64_t UnixSecondsFromFiletime(std::uint64_t ticks);

std::string ErrorLogLine(std::uint64_t unix_seconds, std::string_view error_text);

}  // namespace trembit::helper
