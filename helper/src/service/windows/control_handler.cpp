#include "service/windows/control_handler.h"

#include "service/hub/stop_signal.h"

namespace trembit::helper {

SERVICE_STATUS_HANDLE StatusHandleSlot::SetOnce(SERVICE_STATUS_HANDLE handle) {
  // On failure the exchange writes the handle already stored into `expected`, so the loser returns
  // the winner's value.
  SERVICE_STATUS_HANDLE expected = nullptr;
  if (handle_.compare_exchange_strong(expected, handle)) return handle;
  return expected;
}

ControlHandler::ControlHandler(const StatusHandleSlot& status_handle, SetStatus set_status,
                               std::function<void()> raise_stop)
    : status_handle_(status_handle), set_status_(std::move(set_status)), raise_stop_(std::move(raise_stop)) {}

DWORD ControlHandler::Handle(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Test and mark are one atomic step, so two overlapping Stop calls cannot both go on.
      if (first_stop_seen_.exchange(true)) return NO_ERROR;
      if (SERVICE_STATUS_HANDLE handle = status_handle_.Get()) {
        set_status_(handle, MakeStopPendingStatus());  // a failed report is ignored
      }
      // Comes after the stop-pending report, which could otherwise trail the run's stopped report.
      raise_stop_();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ControlHandler::StopFromRequest() {
  first_stop_seen_.store(true);
  // Raised even when a Stop control came first: the signal keeps one notice.
  raise_stop_();
}

StatusHandleSlot& StatusHandle() {
  static StatusHandleSlot slot;
  return slot;
}

ControlHandler& ServiceControlHandler() {
  static ControlHandler handler(StatusHandle(), SendServiceStatus, [] { GetStopSignal().Raise(); });
  return handler;
}

DWORD WINAPI ServiceControlEntry(DWORD control, DWORD, void*, void*) noexcept {
  try {
    return ServiceControlHandler().Handle(control);
  } catch (...) {
    return NO_ERROR;
  }
}

}  // namespace trembit::helper
