#pragma once
// The core slot: the process-wide holder of the one running core, and the
// core stop that terminates it. Lock order: while the slot's mutex is held,
// only the activity log's mutex may be taken.
#include <mutex>
#include <optional>
#include <string>

#include "trembit/win/owners.h"

namespace trembit::helper::ops {

// What the helper keeps of the running core. After a launch no pipe end is
// left (standard error goes to the relay thread at once), but a record may
// still hold them while a launch is being assembled.
struct CoreRecord {
  win::UniqueHandle process;
  win::UniqueHandle main_thread;
  win::UniqueHandle stdin_pipe;
  win::UniqueHandle stdout_pipe;
  win::UniqueHandle stderr_pipe;
};

class CoreSlot {
 public:
  // Exclusive access to the record until the returned lock is released.
  // std::mutex stays usable after a holder's thread ended abnormally (the
  // lock is released by unwinding), so later holders simply take it.
  class Access {
   public:
    explicit Access(CoreSlot& slot) : lock_(slot.mutex_), record_(slot.record_) {}
    std::optional<CoreRecord>& record() { return record_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<CoreRecord>& record_;
  };

  Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  std::optional<CoreRecord> record_;
};

// The process-wide slot, created empty on first use.
CoreSlot& core_slot();

// Terminates the recorded core with exit code 1, waits for it without a time
// limit, closes its handles and empties the slot. Does nothing when the slot
// is empty. Always returns the empty outcome text.
std::string stop_core();

}  // namespace trembit::helper::ops
