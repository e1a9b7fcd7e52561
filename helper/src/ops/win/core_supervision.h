#pragma once
// What watches a launched core: the relay thread that copies its standard
// error into the activity log line by line, and the development variant's
// single core monitor that ends the helper once the core has exited.
#include <atomic>
#include <thread>

#include "ops/win/core_slot.h"
#include "trembit/win/owners.h"

namespace trembit::helper::ops {

// Starts a detached thread that owns the pipe's read end until the data ends.
// Throws std::system_error when the thread cannot be created.
void StartStderrRelay(win::UniqueHandle read_end);

// Called with the exit code just before the core monitor ends the helper
// process, after its last log line; tests use it to see that moment.
using HelperExitObserver = void (*)(unsigned exit_code);

// The development variant's core monitor over one core slot: at most one
// thread, which polls the recorded core every 500 ms and ends the helper
// process once it has exited, or ends itself at its first poll that finds
// the slot empty.
class CoreMonitor {
 public:
  explicit CoreMonitor(CoreSlot& slot, HelperExitObserver exit_observer = nullptr)
      : slot_(slot), exit_observer_(exit_observer) {}
  // Waits for the monitor thread to end, which it does at its next poll once
  // the slot is empty: empty the slot first.
  ~CoreMonitor();
  CoreMonitor(const CoreMonitor&) = delete;
  CoreMonitor& operator=(const CoreMonitor&) = delete;

  // Starts the monitor unless one runs already. Call with the core slot
  // locked. Throws std::system_error when the thread cannot be created.
  void Ensure();

  // Whether a monitor runs (tests wait for its end before the next start).
  [[nodiscard]] bool Running() const { return running_.load(); }

 private:
  void Run() noexcept;
  [[noreturn]] void EndHelper(unsigned exit_code) const;

  CoreSlot& slot_;
  const HelperExitObserver exit_observer_;
  // True while a monitor runs; changed only with the core slot locked.
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace trembit::helper::ops
