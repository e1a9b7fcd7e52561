#include "ops/stderr_lines.h"

#include "base/utf8_check.h"

namespace trembit::helper::ops {

namespace {

// Drops an incomplete UTF-8 sequence at the end of a line that was cut while
// held, so only what the core really sent is checked.
void DropIncompleteLastCharacter(std::string& line) {
  std::size_t lead = line.size();
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    auto byte = static_cast<unsigned char>(line[lead]);
    if ((byte & 0xC0) != 0x80) {
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (line.size() - lead < length) line.resize(lead);
      return;
    }
  }
}

}  // namespace

bool StderrLines::Emit(std::string line) {
  if (overflowed_) DropIncompleteLastCharacter(line);
  overflowed_ = false;
  // The same strict check as a request payload gets.
  if (!CheckUtf8(line)) {
    stopped_ = true;
    pending_.clear();
    return false;
  }
  sink_(std::move(line));
  return true;
}

bool StderrLines::Feed(std::span<const char> data) {
  if (stopped_) return false;
  for (char c : data) {
    if (c != '\n') {
      if (pending_.size() < kMaxHeldLineBytes) {
        pending_ += c;
      } else {
        overflowed_ = true;
      }
      continue;
    }
    std::string line = std::move(pending_);
    pending_.clear();
    if (!overflowed_ && !line.empty() && line.back() == '\r') line.pop_back();
    if (!Emit(std::move(line))) return false;
  }
  return true;
}

void StderrLines::Finish() {
  if (stopped_ || pending_.empty()) return;
  Emit(std::move(pending_));
  pending_.clear();
}

}  // namespace trembit::helper::ops
