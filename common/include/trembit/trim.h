#pragma once
// Drops the trailing white space of a system message (FormatMessageW's text
// ends with a line break, sometimes after a blank). The caller names the
// characters that count, because the programs' texts fix different sets:
//   TrimTrailing("Access denied. \t\r\n", kBlanksTabsLineEnds) -> "Access denied."
//   TrimTrailing(L" lead\tstays\t\n", L"\r\n ")                -> L" lead\tstays\t"
//   TrimTrailing("\r\n", kBlanksTabsLineEnds)                  -> ""
#include <string_view>

namespace trembit {

// Blanks, tabs, carriage returns and line feeds.
inline constexpr std::string_view kBlanksTabsLineEnds = " \t\r\n";

namespace detail {
template <typename Char>
constexpr std::basic_string_view<Char> TrimTrailingOf(std::basic_string_view<Char> text,
                                                      std::basic_string_view<Char> characters) {
  const auto last = text.find_last_not_of(characters);
  return last == std::basic_string_view<Char>::npos ? std::basic_string_view<Char>() : text.substr(0, last + 1);
}
}  // namespace detail

constexpr std::string_view TrimTrailing(std::string_view text, std::string_view characters) {
  return detail::TrimTrailingOf(text, characters);
}

constexpr std::wstring_view TrimTrailing(std::wstring_view text, std::wstring_view characters) {
  return detail::TrimTrailingOf(text, characters);
}

}  // namespace trembit
