/*
 * Keeps a bounded queue of lines behind one mutex, so a copy never sees a half-finished append.
 */
#include "service/hub/activity_log.h"

namespace trembit::helper {

void ActivityLog::append(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() == kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> ActivityLog::copy() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

ActivityLog& activity_log() {
  static ActivityLog log;
  return log;
}

}  // namespace trembit::helper
