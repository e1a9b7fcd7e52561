#pragma once
// Splits the bytes a core writes to its standard error into log lines: a line
// ends at a line feed, one carriage return before it is dropped, and bytes
// after the last line feed form a last line when the data ends. The first
// line that is not valid UTF-8 ends the relay; it and everything after it are
// dropped.
#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace trembit::helper::ops {

class StderrLines {
 public:
  using Sink = std::function<void(std::string line)>;
  explicit StderrLines(Sink sink) : sink_(std::move(sink)) {}

  // Hands every complete line to the sink. False once the relay must stop.
  bool feed(std::span<const char> data);
  // The end of the data: hands on the last, unterminated line, if any.
  void finish();

 private:
  bool emit(std::string line);

  Sink sink_;
  std::string pending_;
  bool stopped_ = false;
};

}  // namespace trembit::helper::ops
