/*
 * Fetches the system's message for a code and passes it on, with the code, to be composed into an
 * error text.
 */
#include "trembit/os_error.h"

#include "trembit/error_text.h"
#include "trembit/win/owners.h"
#include "trembit/win/utf.h"

namespace trembit {

std::string system_message(DWORD code) {
  win::UniqueLocal<wchar_t> buffer;
  // With ALLOCATE_BUFFER the call stores a pointer to memory it allocates, hence the cast of
  // put(); buffer frees it on return.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return {};
  return win::to_utf8(std::wstring_view(buffer.get(), length));
}

std::string os_error(DWORD code) {
  std::string message = system_message(code);
  if (trim_trailing_space(message).empty()) message = "Unknown error";
  return os_error_text(message, code);
}

std::string hresult_error(DWORD code) { return hresult_error_text(system_message(code), code); }

}  // namespace trembit
