#include "ipc/win/io_error.h"

#include <windows.h>

#include <asio/error.hpp>

#include "trembit/win/os_error.h"

namespace trembit::helper::ipc {

std::string DescribeError(const std::error_code& error) {
  // Asio reports Win32 codes in its own system category on Windows.
  if (error.category() == std::system_category() || error.category() == asio::error::get_system_category()) {
    return OsError(static_cast<DWORD>(error.value()));
  }
  return error.message();
}

}  // namespace trembit::helper::ipc
