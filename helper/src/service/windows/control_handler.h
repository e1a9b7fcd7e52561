#pragma once
// The service's control handler and the status handle it reports through.
// Only the first stop has an effect, whichever way it comes: the first Stop
// control sends the stop-pending report (once the status handle is known)
// and raises the stop signal; a "helper.stop_service" request raises the
// signal without a report (the service goes from running straight to
// stopped), and a Stop control after it changes nothing, so no stop-pending
// report can follow the stopped one. Interrogate is answered without a
// report; every other control is refused with ERROR_CALL_NOT_IMPLEMENTED.
// The handler never waits.
#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <functional>

#include "service/windows/status_report.h"

namespace trembit::helper {

// STATUS_HANDLE: set at most once; later values are ignored.
class StatusHandleSlot {
 public:
  // Stores `handle` unless a handle is already stored; returns the stored one.
  SERVICE_STATUS_HANDLE SetOnce(SERVICE_STATUS_HANDLE handle);
  SERVICE_STATUS_HANDLE Get() const { return handle_.load(); }

 private:
  std::atomic<SERVICE_STATUS_HANDLE> handle_{nullptr};
};

class ControlHandler {
 public:
  ControlHandler(const StatusHandleSlot& status_handle, SetStatus set_status, std::function<void()> raise_stop);
  DWORD Handle(DWORD control);
  // The stop of a "helper.stop_service" request: sets the first-stop flag
  // and raises the stop signal, without a report.
  void StopFromRequest();

 private:
  const StatusHandleSlot& status_handle_;
  SetStatus set_status_;
  std::function<void()> raise_stop_;
  // The first-stop flag: set by the first Stop control or stop request.
  std::atomic<bool> first_stop_seen_{false};
};

// The process-wide slot and handler, and the entry registered with
// RegisterServiceCtrlHandlerExW.
StatusHandleSlot& StatusHandle();
ControlHandler& ServiceControlHandler();
DWORD WINAPI ServiceControlEntry(DWORD control, DWORD event_type, void* event_data, void* context) noexcept;

}  // namespace trembit::helper
