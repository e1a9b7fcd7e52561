#include "ops/stderr_lines.h"

#include "ipc/utf8_check.h"

namespace trembit::helper::ops {

bool StderrLines::emit(std::string line) {
  // The same strict check as a request payload gets.
  if (ipc::utf8_error(line)) {
    stopped_ = true;
    pending_.clear();
    return false;
  }
  sink_(std::move(line));
  return true;
}

bool StderrLines::feed(std::span<const char> data) {
  if (stopped_) return false;
  for (char c : data) {
    if (c != '\n') {
      pending_ += c;
      continue;
    }
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!emit(std::move(line))) return false;
  }
  return true;
}

void StderrLines::finish() {
  if (stopped_ || pending_.empty()) return;
  emit(std::move(pending_));
  pending_.clear();
}

}  // namespace trembit::helper::ops
