#include "trembit/win/os_error.h"

#include "trembit/error_text.h"
#include "trembit/trim.h"
#include "trembit/utf.h"
#include "trembit/win/owners.h"

namespace trembit {
namespace {

// FormatMessageW's text for the code as UTF-8, or "" when the system has none.
std::string SystemMessage(DWORD code) {
  win::UniqueLocal<wchar_t> buffer;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return {};
  return ToUtf8Lossy(std::wstring_view(buffer.get(), length));
}

}  // namespace

std::string OsError(DWORD code) {
  std::string message = SystemMessage(code);
  if (TrimTrailing(message, kBlanksTabsLineEnds).empty()) message = "Unknown error";
  return OsErrorText(message, code);
}

std::string HresultError(DWORD code) {
  return HresultErrorText(SystemMessage(code), code);
}

Unexpected<std::string> UnexpectedOsError(std::string_view what, DWORD code) {
  std::string text(what);
  text += ": ";
  text += OsError(code);
  return Unexpected(std::move(text));
}

Unexpected<std::string> UnexpectedOsError(DWORD code) {
  return Unexpected(OsError(code));
}

}  // namespace trembit
