#include "trembit/win/os_error.h"

#include "trembit/error_text.h"
#include "trembit/trim.h"
#include "trembit/utf.h"
#include "trembit/win/owners.h"

namespace trembit {

std::optional<std::wstring> SystemMessage(DWORD code, DWORD language) {
  win::UniqueLocal<wchar_t> buffer;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, language, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return std::nullopt;
  return std::wstring(buffer.get(), length);
}

namespace {

// The system's message for the code as UTF-8, or "" when the system has none.
std::string SystemMessageUtf8(DWORD code) {
  const std::optional<std::wstring> message = SystemMessage(code);
  return message ? ToUtf8Lossy(*message) : std::string();
}

}  // namespace

std::string OsError(DWORD code) {
  std::string message = SystemMessageUtf8(code);
  if (TrimTrailing(message, kBlanksTabsLineEnds).empty()) message = "Unknown error";
  return OsErrorText(message, code);
}

std::string HresultError(DWORD code) {
  return HresultErrorText(SystemMessageUtf8(code), code);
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
