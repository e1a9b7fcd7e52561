#include "service/hub/stop_signal.h"

namespace trembit::helper {

void StopSignal::Raise() {
  {
    std::lock_guard lock(mutex_);
    notice_ = true;
  }
  wake_.notify_all();
}

void StopSignal::Nudge() {
  // Taking the lock orders the caller's state change before the waiter's check.
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

bool StopSignal::Wait(const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return notice_ || give_up(); });
  if (!notice_) return false;
  notice_ = false;
  return true;
}

StopSignal& GetStopSignal() {
  static StopSignal signal;
  return signal;
}

}  // namespace trembit::helper
