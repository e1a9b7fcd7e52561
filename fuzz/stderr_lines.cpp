// The splitter that turns a core's standard error into log lines, fed the
// same bytes once whole and once in pieces as reads from a pipe deliver them.
//
// Input: one byte that sets the largest piece (1..256 bytes), then the bytes
// the core writes. Piece sizes vary from read to read.
//
// Invariants: the lines do not depend on how the data was cut into pieces;
// no line holds a line feed or is longer than the relay holds; every line is
// valid UTF-8; together the lines are never longer than the data, nor more
// than one per line feed plus the last; once the relay stops it stays
// stopped and emits nothing more; and for data of short valid UTF-8 lines
// without carriage returns the lines joined with line feeds give the data
// back.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/utf8_check.h"
#include "check.h"
#include "fuzz_input.h"
#include "ops/stderr_lines.h"

namespace {

using trembit::helper::ops::StderrLines;
using Lines = std::vector<std::string>;

struct Relay {
  Lines lines;
  bool stopped = false;
  StderrLines splitter{[this](std::string line) { lines.push_back(std::move(line)); }};

  void Feed(std::string_view piece) {
    const std::size_t before = lines.size();
    const bool more = splitter.Feed(std::span<const char>(piece.data(), piece.size()));
    if (stopped) FUZZ_CHECK(!more && lines.size() == before);
    stopped = stopped || !more;
  }
  void Finish() {
    const std::size_t before = lines.size();
    splitter.Finish();
    if (stopped) FUZZ_CHECK(lines.size() == before);
  }
};

Lines SplitWhole(std::string_view bytes) {
  Relay relay;
  relay.Feed(bytes);
  relay.Finish();
  return relay.lines;
}

Lines SplitInPieces(std::string_view bytes, std::size_t largest_piece) {
  Relay relay;
  std::size_t step = 0;
  while (!bytes.empty()) {
    // 1, 2, ... up to the largest piece, then again from 1.
    const std::size_t piece = std::min(bytes.size(), 1 + step++ % largest_piece);
    relay.Feed(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  relay.Feed({});
  relay.Finish();
  return relay.lines;
}

// Data the splitter must give back unchanged: valid UTF-8, no carriage
// return, lines of a few hundred bytes at most.
bool IsPlainText(std::string_view bytes) {
  if (!trembit::helper::CheckUtf8(bytes) || bytes.find('\r') != std::string_view::npos) return false;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\n') {
      if (i - line_start > 512) return false;
      line_start = i + 1;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  const std::size_t largest_piece = 1 + input.Byte();
  const std::string_view bytes = input.Rest();

  const Lines whole = SplitWhole(bytes);
  FUZZ_CHECK(SplitInPieces(bytes, largest_piece) == whole);

  std::size_t total = 0;
  for (const auto& line : whole) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.size() <= StderrLines::kMaxHeldLineBytes);
    FUZZ_CHECK(trembit::helper::CheckUtf8(line));
    total += line.size();
  }
  FUZZ_CHECK(total <= bytes.size());
  FUZZ_CHECK(whole.size() <= static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);

  if (IsPlainText(bytes)) {
    std::string joined;
    for (const auto& line : whole) joined += line + '\n';
    std::string expected(bytes);
    if (!expected.empty() && expected.back() != '\n') expected += '\n';
    FUZZ_CHECK(joined == expected);
  }
  return 0;
}
