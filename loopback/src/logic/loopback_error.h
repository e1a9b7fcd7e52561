#pragma once
// How the loopback manager classifies its errors.
#include <string_view>

namespace trembit::loopback {

// True when a failed change should end with the access exit code: the text is at
// least 13 characters long and holds "access denied" or "Administrator".
bool IsAccessError(std::wstring_view error_text);

}  // namespace trembit::loopback
