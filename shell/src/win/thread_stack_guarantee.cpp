// Every thread of Trembit.exe keeps stack for the crash path, not only the
// UI thread: the engine and the plug-ins start threads of their own, and a
// stack overflow on one of them must end in a dump like one on the UI
// thread. The loader calls an executable's TLS callbacks on every thread it
// starts, before the thread's own code, which makes one the only place that
// reaches threads the shell does not start itself.
#include <windows.h>

#include "win/crash_dump.h"

namespace {

void NTAPI GiveNewThreadStackGuarantee(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) trembit::shell::ReserveStackForCrashPath();
}

}  // namespace

// The C runtime's TLS directory calls the callbacks placed between its own
// .CRT$XLA and .CRT$XLZ markers, in the order of their section names.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK trembit_thread_stack_guarantee =
    GiveNewThreadStackGuarantee;
}
