/*
 * Checks how text becomes a single visible log line. Control characters, line separators and
 * malformed bytes turn into escapes, other characters pass unchanged, and long results are cut and
 * marked. Expected lengths are derived from the two shared constants, so the tests follow a change
 * of the limit.
 */
#include "base/activity_log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace trembit::helper {
namespace {

TEST(VisibleLine, EscapesControlCharactersAndBytesThatAreNotUtf8) {
  const struct {
    std::string text;
    std::string stored;
  } cases[] = {
      {"plain C:\\dir\\core.exe", "plain C:\\dir\\core.exe"},  // backslashes stay
      {"x]\nAuth key initialized", "x]\\nAuth key initialized"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0!", 5), "nul\\0!"},
      {"esc \x1b[2J bell \x07 del \x7f", "esc \\u{1b}[2J bell \\u{7} del \\u{7f}"},
      {"C1 \xc2\x85 NBSP \xc2\xa0", "C1 \\u{85} NBSP \xc2\xa0"},
      {"sep \xe2\x80\xa8 \xe2\x80\xa9 euro \xe2\x82\xac", "sep \\u{2028} \\u{2029} euro \xe2\x82\xac"},
      {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
      {"bad \xff", "bad \\x{ff}"},
      {"half \xe2\x82", "half \\x{e2}\\x{82}"},
      {"overlong \xc0\xaf", "overlong \\x{c0}\\x{af}"},
      {"surrogate \xed\xa0\x80", "surrogate \\x{ed}\\x{a0}\\x{80}"},
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleLine(c.text), c.stored) << c.text;
}

TEST(VisibleLine, CutsLongLinesAtACharacterBoundaryAndMarksThem) {
  const std::string mark(kLineCutMark);
  const std::size_t room = kMaxLogLineBytes - mark.size();
  // A line of exactly the limit stays whole; one more byte brings the cut, which also makes room
  // for the mark.
  EXPECT_EQ(VisibleLine(std::string(kMaxLogLineBytes, 'a')), std::string(kMaxLogLineBytes, 'a'));
  EXPECT_EQ(VisibleLine(std::string(kMaxLogLineBytes + 1, 'a')), std::string(room, 'a') + mark);
  EXPECT_EQ(VisibleLine(std::string(1 << 20, 'a')), std::string(room, 'a') + mark);

  // A three-byte character never splits; the cut falls before it.
  std::string euros;
  for (int i = 0; i < 2000; ++i) euros += "\xe2\x82\xac";
  const std::string cut = VisibleLine(euros);
  // Integer division rounds down to whole characters: with a room of 100 bytes, 33 characters or
  // 99 bytes would stay.
  EXPECT_EQ(cut.size(), room / 3 * 3 + mark.size());
  EXPECT_TRUE(cut.ends_with(mark));

  // Escapes count with their visible length and are not split either.
  const std::string feeds(3000, '\n');
  const std::string escaped = VisibleLine(feeds);
  // Each line feed becomes two visible bytes, so the kept part has an even length.
  EXPECT_EQ(escaped.size(), room / 2 * 2 + mark.size());
  EXPECT_EQ(escaped.substr(0, 4), "\\n\\n");
}

TEST(ControlEscape, LeavesPrintableCharactersAlone) {
  // Several values sit right beside escaped ranges: U+00A0 follows the C1 controls, and U+2027 and
  // U+202A enclose the two separators.
  for (char32_t c : {U' ', U'~', U'\u00a0', U'\u00ad', U'\u2027', U'\u202a', U'\U0001F600'}) {
    EXPECT_FALSE(ControlEscape(c).has_value()) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace trembit::helper
