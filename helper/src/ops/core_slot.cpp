#include "ops/core_slot.h"

namespace trembit::helper::ops {

CoreSlot& core_slot() {
  static CoreSlot slot;
  return slot;
}

std::string stop_core() {
  auto access = core_slot().lock();
  std::optional<CoreRecord> record = std::exchange(access.record(), std::nullopt);
  if (!record) return {};

  // A core that already exited refuses termination (access denied); that is
  // the normal case and, like any other failure here, changes nothing.
  ::TerminateProcess(record->process.get(), 1);
  record->stdin_pipe.reset();
  ::WaitForSingleObject(record->process.get(), INFINITE);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(record->process.get(), &exit_code);
  // The record's handles close here, while the slot is still locked, so the
  // slot never shows a core that is being torn down.
  record.reset();
  return {};
}

}  // namespace trembit::helper::ops
