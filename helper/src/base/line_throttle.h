#pragma once
// Keeps a kind of log line that can come in floods (a connection cut for the
// byte budget, a failing listener retrying every 100 ms) to at most one line
// per interval, so it cannot push the activity log's other lines out. The
// lines held back are counted, and the next line let through says how many:
//   "IPC connect error: <text> (and 9 more like it since the last such line)"
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace trembit::helper {

class LineThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{1000};

  explicit LineThrottle(std::chrono::milliseconds interval = kInterval) : interval_(interval) {}

  // The line to append now (with the count of lines held back since the last
  // one, if any), or nothing when a line of this kind was let through less
  // than the interval ago; that line is then counted. Safe from any thread.
  std::optional<std::string> Admit(std::string_view line, Clock::time_point now = Clock::now());

 private:
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
  std::size_t held_back_ = 0;
};

}  // namespace trembit::helper
