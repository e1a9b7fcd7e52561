/*
 * Builds both error forms by trimming the system's message and appending the code, in decimal or
 * as an eight-digit HRESULT.
 */
#include "trembit/error_text.h"

#include <cstdio>

#include "trembit/trim.h"

namespace trembit {

std::string OsErrorText(std::string_view system_message, std::uint32_t code) {
  std::string text(TrimTrailing(system_message, kBlanksTabsLineEnds));
  text += " (os error " + std::to_string(code) + ")";
  return text;
}

std::uint32_t HresultFromError(std::uint32_t code) {
  if (static_cast<std::int32_t>(code) <= 0) return code;
  // Only the low 16 bits survive: 5 becomes 0x80070005, and 0x12345 becomes 0x80072345.
  return 0x80070000u | (code & 0xFFFFu);
}

std::string HresultErrorText(std::string_view system_message, std::uint32_t code) {
  // Holds the ten characters of 0x and eight digits, plus the NUL.
  char hresult[16];
  std::snprintf(hresult, sizeof hresult, "0x%08X", static_cast<unsigned>(HresultFromError(code)));
  std::string_view message = TrimTrailing(system_message, kBlanksTabsLineEnds);
  if (message.empty()) return hresult;
  return std::string(message) + " (" + hresult + ")";
}

}  // namespace trembit
