#pragma once
// The error log: one line appended to a file in the temporary directory when
// the service run fails. Every failure while writing is swallowed, and so is
// a file the log may not write into (MayWriteErrorLog, error_log_format.h).
#include <string>
#include <string_view>

namespace trembit::helper {

void WriteErrorLog(std::string_view error_text) noexcept;

// Appends `line` to the file at `path`, creating it when there is none,
// unless what is there is not the helper's own file (a link, a file of another
// account, a file with a second name). True when the whole line was written.
bool AppendErrorLogLine(const std::wstring& path, std::string_view line) noexcept;

}  // namespace trembit::helper
