#include "ipc/os_error.h"

#include <windows.h>

#include <asio/error.hpp>

#include "ops/system_error.h"

namespace trembit::helper::ipc {

std::string describe_os_error(unsigned long code) { return ops::os_error(static_cast<DWORD>(code)); }

std::string describe_error(const std::error_code& error) {
  // Asio reports Win32 codes in its own system category on Windows.
  if (error.category() == std::system_category() || error.category() == asio::error::get_system_category()) {
    return describe_os_error(static_cast<unsigned long>(error.value()));
  }
  return error.message();
}

}  // namespace trembit::helper::ipc
