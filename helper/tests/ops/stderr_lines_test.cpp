#include "ops/stderr_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trembit::helper::ops {
namespace {

// Feeds the data in pieces of `piece` bytes, the way reads may split it.
std::vector<std::string> RelayLines(std::string_view data, std::size_t piece) {
  std::vector<std::string> lines;
  StderrLines splitter([&](std::string line) { lines.push_back(std::move(line)); });
  bool going = true;
  for (std::size_t at = 0; going && at < data.size(); at += piece) {
    going = splitter.Feed(data.substr(at, piece));
  }
  if (going) splitter.Finish();
  return lines;
}

TEST(StderrLines, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string data;
    Lines lines;
  } cases[] = {
      {"first\r\nsecond", {"first", "second"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"two returns\r\r\n", {"two returns\r"}},
      {"no end\r", {"no end\r"}},
      {"", {}},
      {"caf\xc3\xa9\n\xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}},
      {"ok\nbad \xff here\nlater\n", {"ok"}},
      {"ok\nhalf \xe2\x82", {"ok"}},
      {"overlong \xc0\xaf\nx\n", {}},
      {"surrogate \xed\xa0\x80\n", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(RelayLines(c.data, piece), c.lines) << c.data << " in pieces of " << piece;
    }
  }
}

TEST(StderrLines, AssemblesLinesLongerThanOneRead) {
  std::string long_line(StderrLines::kMaxHeldLineBytes, 'y');
  EXPECT_EQ(RelayLines(long_line + "\nshort\n", 8192), (std::vector<std::string>{long_line, "short"}));
}

// A core that never ends its line holds no more than a log line's worth of
// the helper's memory; the rest of the line is dropped unseen, and what was
// held is no longer than the limit plus one character's bytes.
TEST(StderrLines, HoldsAtMostOneCutLineOfAnEndlessLine) {
  std::string euro_line;
  while (euro_line.size() < 3 * StderrLines::kMaxHeldLineBytes) euro_line += "\xe2\x82\xac";
  const struct {
    std::string data;
    std::size_t first_size;
  } cases[] = {
      {std::string(1 << 20, 'z') + "\r\nnext\n", StderrLines::kMaxHeldLineBytes},
      {std::string(1 << 20, 'z'), StderrLines::kMaxHeldLineBytes},
      // The held part ends inside a character: that character is dropped too.
      {euro_line + " \xff\nnext\n", StderrLines::kMaxHeldLineBytes / 3 * 3},
  };
  for (const auto& c : cases) {
    auto lines = RelayLines(c.data, 8192);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().size(), c.first_size);
    EXPECT_GT(lines.front().size(), kMaxLogLineBytes);  // the log marks it as cut
    if (c.data.ends_with("next\n")) {
      EXPECT_EQ(lines.back(), "next");
    }
  }
}

}  // namespace
}  // namespace trembit::helper::ops
