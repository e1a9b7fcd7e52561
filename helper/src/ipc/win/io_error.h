#pragma once
// The text of an error from an asynchronous pipe operation: a Win32 code in
// the "os error" form of trembit/win/os_error.h, e.g.
// 5 -> "Access denied. (os error 5)"; any other category by its own message.
#include <string>
#include <system_error>

namespace trembit::helper::ipc {

std::string DescribeError(const std::error_code& error);

}  // namespace trembit::helper::ipc
