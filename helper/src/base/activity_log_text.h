#pragma once
// How a line becomes safe to keep in the activity log and to hand out: its
// control characters are written visibly instead of being interpreted, and it
// is cut to a fixed size. Anything a client sends (an id, a path) and anything
// a core writes to its standard error ends up in log lines, so a line can
// neither pretend to be several lines nor grow the log without bound.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trembit::helper {

inline constexpr std::size_t kMaxLogLineBytes = 4096;
inline constexpr std::string_view kLineCutMark = " [line cut]";

// The visible form of a control character, or nothing for any other code
// point: "\0", "\t", "\n", "\r", and "\u{1b}" for the rest of C0, DEL, C1 and
// the Unicode line and paragraph separators (U+2028, U+2029).
std::optional<std::string> ControlEscape(char32_t code_point);

// The line as stored: control characters escaped (control_escape), bytes that
// are not UTF-8 written as "\x{ff}", and, when the result would exceed
// `limit` bytes, the longest whole-character prefix that leaves room for
// kLineCutMark, followed by it. Backslashes stay as they are, so paths read
// as themselves.
//   "a\nb"          -> "a\\nb"
//   "x]\rAuth"      -> "x]\\rAuth"
//   "\xFF"          -> "\\x{ff}"
//   5000 x 'a'      -> 4085 x 'a' + " [line cut]"
std::string VisibleLine(std::string_view text, std::size_t limit = kMaxLogLineBytes);

}  // namespace trembit::helper
