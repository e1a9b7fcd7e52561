#pragma once
// The core slot: the holder of the one running core (one per CoreSupervisor,
// so one per service), and the core stop that terminates it. Lock order:
// while the slot's mutex is held, only the activity log's mutex may be taken.
#include <mutex>
#include <optional>

#include "trembit/win/owners.h"

namespace trembit::helper::ops {

// What the helper keeps of the running core: its process and main thread,
// and the job object the core runs in. The job kills every process in it
// when its last handle closes, so a core (and anything it started) never
// outlives the helper, however the helper ends. The core's standard error
// goes to the relay thread at launch, so no pipe end stays with the record.
struct CoreRecord {
  win::UniqueHandle process;
  win::UniqueHandle main_thread;
  win::UniqueHandle job;
};

class CoreSlot {
 public:
  // Exclusive access to the record until the returned lock is released.
  // std::mutex stays usable after a holder's thread ended abnormally (the
  // lock is released by unwinding), so later holders simply take it.
  class Access {
   public:
    explicit Access(CoreSlot& slot) : lock_(slot.mutex_), record_(slot.record_) {}
    std::optional<CoreRecord>& Record() { return record_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<CoreRecord>& record_;
  };

  Access Lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  std::optional<CoreRecord> record_;
};

// How long the core stop waits for a terminated core to end.
inline constexpr DWORD kCoreStopWaitMs = 3000;

// Terminates the core recorded in `slot` with exit code 1 (and every other process of
// its job, so the standard-error relay sees the end of its pipe), waits for
// it to end (at most kCoreStopWaitMs), closes its handles and empties the slot. Does nothing when
// the slot is empty. Cannot fail: a core that refuses termination has already
// ended, and one that does not end in time is only logged.
void StopCore(CoreSlot& slot);

}  // namespace trembit::helper::ops
