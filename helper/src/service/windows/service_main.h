#pragma once
// The service main that the control manager calls on a thread of its own,
// and the latch the entry point uses to let it finish before the process
// exits (the dispatcher returns as soon as the stopped report is sent, while
// the service main may still be writing the error log). After a run the
// service main ends the process itself.
#include <windows.h>

#include <chrono>

namespace trembit::helper {

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);

// Waits up to `limit` for a service main that has started to return.
void WaitForServiceMain(std::chrono::milliseconds limit);

// Ends the process at once with `code`. Once the service has reported
// stopped nothing is left to do, but threads may still be blocked in core
// operations (a file lock, a process that does not end): the process neither
// waits for them nor runs static destructors under them.
[[noreturn]] void EndProcess(UINT code);

}  // namespace trembit::helper
