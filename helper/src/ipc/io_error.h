#pragma once
// Operating-system errors in the transport's texts: the "os error" form of
// ops/system_error.h (the system's message, then " (os error <code>)"), e.g.
// 5 -> "Access denied. (os error 5)".
#include <string>
#include <system_error>

namespace trembit::helper::ipc {

std::string describe_os_error(unsigned long code);

// An error from an I/O operation: Win32 codes as above, any other category
// by its own message.
std::string describe_error(const std::error_code& error);

}  // namespace trembit::helper::ipc
