#include "ops/stderr_lines.h"

#include <cstdint>

namespace trembit::helper::ops {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t b = byte(i);
    std::size_t length;
    std::uint32_t min;
    std::uint32_t code;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = b & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

bool StderrLines::emit(std::string line) {
  if (!is_valid_utf8(line)) {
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
