#pragma once
// The helper's running log: the most recent 100 lines, in memory, oldest
// first. One log per process.
//
// Every line is stored in its visible form (activity_log_text.h): control
// characters escaped, at most 4 KiB. Lines that anyone able to open the pipe
// can cause without knowing the key (refused requests, broken connections)
// are appended as LineOrigin::kUnadmitted: they hold at most 20 of the 100
// places and, once they do, a new one replaces the oldest of its own kind, so
// a flood of them cannot push the service's own lines out.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace trembit::helper {

enum class LineOrigin {
  kService,     // the helper's own work and admitted requests
  kUnadmitted,  // caused by a client that has not been admitted
};

class ActivityLog {
 public:
  static constexpr std::size_t kCapacity = 100;
  static constexpr std::size_t kUnadmittedCapacity = 20;

  void Append(std::string_view line, LineOrigin origin = LineOrigin::kService);
  [[nodiscard]] std::vector<std::string> Copy() const;

 private:
  struct Line {
    std::string text;
    LineOrigin origin;
  };
  void RemoveOldest(LineOrigin origin);

  mutable std::mutex mutex_;
  std::deque<Line> lines_;
  std::size_t unadmitted_ = 0;
};

// The process-wide log, created empty on first use.
ActivityLog& GetActivityLog();

inline void LogActivity(std::string_view line, LineOrigin origin = LineOrigin::kService) {
  GetActivityLog().Append(line, origin);
}

}  // namespace trembit::helper
