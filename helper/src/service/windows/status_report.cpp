/*
 * Maps the run's report values to complete SERVICE_STATUS records and sends them. Both record
 * makers go through one builder, so a field that a state does not use is still set explicitly.
 */
#include "service/windows/status_report.h"

namespace trembit::helper {
namespace {

struct Exit {
  DWORD win32 = NO_ERROR;
  DWORD service_specific = 0;
};

// The system reads the service-specific code only when the Win32 code is
// ERROR_SERVICE_SPECIFIC_ERROR, so the two are set together.
constexpr Exit kServiceSpecific1{ERROR_SERVICE_SPECIFIC_ERROR, 1};

SERVICE_STATUS Status(DWORD state, DWORD accepted, Exit exit, DWORD checkpoint, DWORD wait_hint_ms) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = accepted;
  s.dwWin32ExitCode = exit.win32;
  s.dwServiceSpecificExitCode = exit.service_specific;
  s.dwCheckPoint = checkpoint;
  s.dwWaitHint = wait_hint_ms;
  return s;
}

}  // namespace

SERVICE_STATUS MakeStatus(StatusReport report) {
  switch (report) {
    case StatusReport::kStartPending:
      return Status(SERVICE_START_PENDING, 0, {}, 0, 5000);
    case StatusReport::kRunning:
      return Status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, {}, 0, 0);
    case StatusReport::kStoppedAfterStop:
      return Status(SERVICE_STOPPED, 0, {}, 0, 0);
    case StatusReport::kStoppedAfterFailure:
      return Status(SERVICE_STOPPED, 0, kServiceSpecific1, 0, 0);
  }
  // Reached only by a value outside the enumeration, which is reported as a failure.
  return Status(SERVICE_STOPPED, 0, kServiceSpecific1, 0, 0);
}

SERVICE_STATUS MakeStopPendingStatus() {
  // Accepting no controls here keeps the control manager from delivering another Stop while this
  // one is pending.
  return Status(SERVICE_STOP_PENDING, 0, {}, 1, 10000);
}

bool SendServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
  // SetServiceStatus takes a pointer to non-const, hence the local copy.
  SERVICE_STATUS copy = status;
  return ::SetServiceStatus(handle, &copy) != FALSE;
}

}  // namespace trembit::helper
