#pragma once
// The error log: one line appended to a file in the temporary directory when
// the service run fails. Every failure while writing is swallowed.
#include <string_view>

namespace trembit::helper {

void WriteErrorLog(std::string_view error_text) noexcept;

}  // namespace trembit::helper
