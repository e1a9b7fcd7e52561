#pragma once
// The service stop signal: a one-shot notification with at most one stored
// notice. Raising it while the service run waits wakes the run; raising it
// while nobody waits stores the notice so the next wait returns at once;
// raising it again while a notice is stored changes nothing. Waiting
// consumes the notice.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace trembit::helper {

class StopSignal {
 public:
  // Safe from any thread; holds the lock only to store the notice.
  void Raise();

  // Wakes a waiting run without a notice so that it re-checks `give_up`.
  void Nudge();

  // Blocks until a notice is available (consumes it, returns true) or until
  // `give_up()` is true when the run wakes (returns false). A pending notice
  // wins over `give_up`.
  bool Wait(const std::function<bool()>& give_up);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool notice_ = false;
};

// The process-wide signal, created on first use.
StopSignal& GetStopSignal();

}  // namespace trembit::helper
