#include "base/line_throttle.h"

namespace trembit::helper {

std::optional<std::string> LineThrottle::Admit(std::string_view line, Clock::time_point now) {
  std::size_t held_back = 0;
  {
    std::lock_guard lock(mutex_);
    if (last_ && now - *last_ < interval_) {
      ++held_back_;
      return std::nullopt;
    }
    last_ = now;
    held_back = std::exchange(held_back_, 0);
  }
  std::string text(line);
  if (held_back > 0) text += " (and " + std::to_string(held_back) + " more like it since the last such line)";
  return text;
}

}  // namespace trembit::helper
