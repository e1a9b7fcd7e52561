#pragma once
// The two written forms of an operating-system error, from the system's
// message for the code (already looked up):
//   os_error_text("File not found.\r\n", 2)       -> "File not found. (os error 2)"
//   hresult_error_text("Access denied.\r\n", 5)   -> "Access denied. (0x80070005)"
//   hresult_error_text("", 1234)                  -> "0x800704D2"
// The helper's priority change alone uses the HRESULT form; its other core
// operations, its transport and helperctl use the "os error" form. Trailing blanks, tabs and line ends of the
// system's message are dropped.
#include <cstdint>
#include <string>
#include <string_view>

namespace trembit {

std::string_view trim_trailing_space(std::string_view text);

std::string os_error_text(std::string_view system_message, std::uint32_t code);

// A Windows error code as an HRESULT: the code itself when it is 0 or
// negative as a signed 32-bit value, else 0x80070000 | (code & 0xFFFF).
std::uint32_t hresult_from_error(std::uint32_t code);

std::string hresult_error_text(std::string_view system_message, std::uint32_t code);

}  // namespace trembit
