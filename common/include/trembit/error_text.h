#pragma once
// The two written forms of an operating-system error, from the system's
// message for the code (already looked up):
//   OsErrorText("File not found.\r\n", 2)       -> "File not found. (os error 2)"
//   HresultErrorText("Access denied.\r\n", 5)   -> "Access denied. (0x80070005)"
//   HresultErrorText("", 1234)                  -> "0x800704D2"
// The helper's priority change alone uses the HRESULT form; its other core
// operations, its transport and helperctl use the "os error" form. Trailing blanks, tabs and line ends of the
// system's message are dropped.
#include <cstdint>
#include <string>
#include <string_view>

namespace trembit {

std::string OsErrorText(std::string_view system_message, std::uint32_t code);

// A Windows error code as an HRESULT: the code itself when it is 0 or
// negative as a signed 32-bit value, else 0x80070000 | (code & 0xFFFF).
std::uint32_t HresultFromError(std::uint32_t code);

std::string HresultErrorText(std::string_view system_message, std::uint32_t code);

}  // namespace trembit
