#pragma once
// The error log's pure pieces: which file, what one line looks like, and
// which file it may write into.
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

// What the error log finds at its file's name, read on the handle it opened
// (a link there is opened as the link itself, not followed).
struct ErrorLogTarget {
  bool created = false;          // this open made the file
  bool reparse_point = false;    // the name is a link or another reparse point
  std::uint32_t names = 1;       // the file's hard links
  bool owned_by_helper = false;  // its owner is the account the helper runs as (or that account's default owner)
};

// The line goes only into the helper's own file: one this open made, or one
// an earlier run made (owned by the helper's account), known under this one
// name, and never through a link. Where any user may create files (the
// system's temporary folder C:\Windows\Temp, which a system without
// GetTempPath2W gives the service), someone else's file, a link to another
// file or a second name of one would otherwise let them read or redirect the
// service's line.
bool MayWriteErrorLog(const ErrorLogTarget& target);

}  // namespace trembit::helper
