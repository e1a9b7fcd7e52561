#pragma once
// The helper's running log: the most recent 100 lines, in memory, oldest
// first. Lines are stored exactly as given. One log per process.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace trembit::helper {

class ActivityLog {
 public:
  static constexpr std::size_t kCapacity = 100;

  void append(std::string line);
  [[nodiscard]] std::vector<std::string> copy() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// The process-wide log, created empty on first use.
ActivityLog& activity_log();

inline void log_activity(std::string line) { activity_log().append(std::move(line)); }

}  // namespace trembit::helper
