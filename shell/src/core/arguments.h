#pragma once
// Command-line arguments as the UI receives them, and the switches that turn
// the single-instance check off.
#include <string>
#include <string_view>
#include <vector>

namespace trembit::shell {

// Converts UTF-16 code units (one per element; values above 0xFFFF are not
// code units) to UTF-8. Input that is not valid UTF-16, such as an unpaired
// surrogate, gives the empty string rather than a repaired one:
//   u"h\u00e9"        -> "h\xC3\xA9"
//   {0xD83D, 0xDE00}  -> "\xF0\x9F\x98\x80"
//   {0xD83D, 'x'}     -> ""
std::string ToUtf8(std::wstring_view utf16);

// The check applies unless some argument is exactly "--exit" or "--restart"
// (whole argument, byte for byte, case-sensitive).
bool SingleInstanceCheckWanted(const std::vector<std::string>& arguments);

}  // namespace trembit::shell
