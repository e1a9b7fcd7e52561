#include "ops/win/core_supervisor.h"

namespace trembit::helper::ops {

void CoreSupervisor::StopForServiceStop() {
  stopping_.store(true);
  // A start that is launching holds the mutex until its core is recorded;
  // every later one sees the mark and refuses.
  std::lock_guard serialised(start_mutex_);
  StopCore();
}

}  // namespace trembit::helper::ops
