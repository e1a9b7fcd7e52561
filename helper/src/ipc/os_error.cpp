#include "ipc/os_error.h"

#include <windows.h>

#include <asio/error.hpp>

#include "trembit/win/owners.h"
#include "trembit/win/utf.h"

namespace trembit::helper::ipc {

std::string describe_os_error(unsigned long code) {
  win::UniqueLocal<wchar_t> buffer;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  std::string message;
  if (length != 0 && buffer) {
    message = win::to_utf8(std::wstring_view(buffer.get(), length));
    // The system's texts end with a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ')) {
      message.pop_back();
    }
  } else {
    message = "Unknown error";
  }
  return message + " (os error " + std::to_string(code) + ")";
}

std::string describe_error(const std::error_code& error) {
  // Asio reports Win32 codes in its own system category on Windows.
  if (error.category() == std::system_category() || error.category() == asio::error::get_system_category()) {
    return describe_os_error(static_cast<unsigned long>(error.value()));
  }
  return error.message();
}

}  // namespace trembit::helper::ipc
