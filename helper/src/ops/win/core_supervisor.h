#pragma once
// The core's state and the operations on it: the core slot, the monitor that
// watches the slot's core in the development variant, the lock that
// serialises core starts and the mark set once the service is stopping. The
// service makes one, its operations (service_operations.h) use it, and each
// test makes a fresh one.
//
// Lock order: the start lock, then the core slot's mutex, then only the
// activity log's.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ops/win/core_folder_check.h"
#include "ops/win/core_slot.h"
#include "ops/win/core_supervision.h"
#include "ops/win/file_identity.h"
#include "trembit/expected.h"

namespace trembit::helper::ops {

// Lets the core's suspended main thread run, like ResumeThread: the previous
// suspend count, or (DWORD)-1 with the thread's last error set.
using ThreadResumer = DWORD (*)(HANDLE thread);

// The system calls of a core start that a test replaces, to see a refusal
// the real system does not produce here handled.
struct StartHooks {
  // The owner and DACL of the core file and of each folder the core folder
  // check reads (Wine reports one default for all of them).
  SecurityReader security = ReadSecurity;
  ThreadResumer resume = ::ResumeThread;
  // Which file the created, still suspended, core runs.
  ProcessImageQuery process_image = ImageOfProcess;
};

// Text of a start refused because the service is stopping.
inline constexpr char kServiceStoppingText[] = "Helper service is stopping; the core was not started";

class CoreSupervisor {
 public:
  explicit CoreSupervisor(HelperExitObserver exit_observer = nullptr) : monitor_(slot_, exit_observer) {}
  // Stops the core and waits for the monitor to notice.
  ~CoreSupervisor() { StopCore(); }
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  // The core start behind "core.start": path policy, core folder check
  // (core_folder_rule.h), image verification, stop of the previous core,
  // launch, record in the core slot,
  // standard-error relay and (development variant) the core monitor. Fails
  // with the message meant for the client, which is also logged.
  //
  // Starts are serialised from the stop of the previous core to the
  // recording of the new one, so every core that runs has a record
  // (docs/helper-core.md). One file is checked, hashed and run: the one the
  // path policy opened. A created core is ended and not recorded, and the
  // start fails with the text, when it does not run that file or its main
  // thread cannot be resumed.
  Expected<void> StartCore(const std::string& path, const std::string& arg, const std::optional<std::string>& home_dir,
                           const StartHooks& hooks = {});

  // Terminates the recorded core, if any, and waits for it (core_slot.h).
  void StopCore() { ops::StopCore(slot_); }

  // The service stop's core cleanup. From its call on, every core start is
  // refused with kServiceStoppingText; a start that is already launching is
  // waited for, and then the core (whichever start made it) is stopped like
  // StopCore() does. Cannot fail.
  void StopForServiceStop();

  // Whether a core is recorded.
  [[nodiscard]] bool CoreRecorded() { return slot_.Lock().Record().has_value(); }
  // Whether a core monitor runs; it ends at its first poll that finds the
  // core slot empty (tests wait for that before the next start).
  [[nodiscard]] bool MonitorRunning() const { return monitor_.Running(); }

 private:
  // Held from the stop of the previous core until the new one is recorded, so
  // two starts cannot both launch and leave one core without a record.
  std::mutex start_mutex_;
  // Set once the service stop's cleanup has begun; read by every start, and
  // set and checked under start_mutex_ so that a start either launched before
  // the cleanup took the mutex (and its core is stopped by it) or is refused.
  std::atomic<bool> stopping_{false};
  CoreSlot slot_;
  // Declared after the slot it watches, so it is destroyed (its thread
  // joined) while the slot still exists.
  CoreMonitor monitor_;
};

}  // namespace trembit::helper::ops
