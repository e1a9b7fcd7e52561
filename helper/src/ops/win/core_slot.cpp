#include "ops/win/core_slot.h"

#include "base/activity_log.h"

namespace trembit::helper::ops {

void StopCore(CoreSlot& slot) {
  auto access = slot.Lock();
  std::optional<CoreRecord> record = std::exchange(access.Record(), std::nullopt);
  if (!record) return;

  // A core that already exited refuses termination (access denied); that is
  // the normal case and, like any other failure here, changes nothing.
  ::TerminateProcess(record->process.get(), 1);
  // Whatever the core started ends too: a child that inherited the core's
  // standard error would otherwise keep the relay thread reading.
  if (record->job) ::TerminateJobObject(record->job.get(), 1);
  // Termination normally completes at once. A process that hangs in the
  // kernel is not waited for without bound: the slot would stay locked and
  // every start, stop and the service stop's cleanup would hang behind it.
  if (::WaitForSingleObject(record->process.get(), kCoreStopWaitMs) == WAIT_TIMEOUT) {
    LogActivity("Core did not end within " + std::to_string(kCoreStopWaitMs / 1000) +
                "s after termination; its record is dropped");
  }
  // The record's handles close here, while the slot is still locked, so the
  // slot never shows a core that is being torn down.
  record.reset();
}

}  // namespace trembit::helper::ops
