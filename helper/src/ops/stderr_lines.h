#pragma once
// Splits the bytes a core writes to its standard error into log lines: a line
// ends at a line feed, one carriage return before it is dropped, and bytes
// after the last line feed form a last line when the data ends. The first
// line that is not valid UTF-8 ends the relay; it and everything after it are
// dropped.
//
// A line is held only up to kMaxHeldLineBytes: a core that writes without
// line feeds cannot grow the helper's memory. The rest of such a line is
// dropped unseen until its line feed, and the held part, longer than a log
// line may be, is stored by the activity log as cut.
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "base/activity_log_text.h"

namespace trembit::helper::ops {

class StderrLines {
 public:
  // The activity log's line limit and room for the last character's bytes.
  static constexpr std::size_t kMaxHeldLineBytes = kMaxLogLineBytes + 4;

  using Sink = std::function<void(std::string line)>;
  explicit StderrLines(Sink sink) : sink_(std::move(sink)) {}

  // Hands every complete line to the sink. False once the relay must stop.
  bool Feed(std::span<const char> data);
  // The end of the data: hands on the last, unterminated line, if any.
  void Finish();

 private:
  bool Emit(std::string line);

  Sink sink_;
  std::string pending_;
  bool overflowed_ = false;  // pending_ is full; the rest of this line is dropped
  bool stopped_ = false;
};

}  // namespace trembit::helper::ops
