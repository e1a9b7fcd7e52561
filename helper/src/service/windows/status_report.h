#pragma once
// Every status report the helper sends to the control manager, as the
// SERVICE_STATUS record the system receives.
//   start pending: START_PENDING, accepts nothing, wait hint 5000 ms
//   running:       RUNNING, accepts Stop only
//   stop pending:  STOP_PENDING, checkpoint 1, wait hint 10000 ms
//   stopped:       STOPPED, Win32 exit code 0, or service-specific 1 after a
//                  listener failure
#include <windows.h>
#include <winsvc.h>

#include <functional>

#include "service/hub/win/service_run.h"

namespace trembit::helper {

SERVICE_STATUS MakeStatus(StatusReport report);
SERVICE_STATUS MakeStopPendingStatus();

// SetServiceStatus behind a replaceable function so the reports can be
// checked without a control manager. Returns false on failure.
using SetStatus = std::function<bool(SERVICE_STATUS_HANDLE, const SERVICE_STATUS&)>;
bool SendServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

}  // namespace trembit::helper
