#pragma once
// The crash path of the shell's process: every way the process dies (an
// exception no handler takes, a C++ exception that reaches a window procedure,
// abort, std::terminate, a pure virtual call, an invalid parameter) ends in
// one minidump, written by the dump writer's thread (crash_dump_writer.h),
// whose own stream names the kind of crash; then the process ends.
#include <windows.h>

#include <exception>
#include <string>

#include "logic/crash_description.h"
#include "win/crash_dump_writer.h"

namespace trembit::shell {

// How much stack every thread keeps for the crash path when its stack
// overflows, so that the filter still runs there.
inline constexpr ULONG kCrashStackGuaranteeBytes = 64 * 1024;

// %LOCALAPPDATA%\Trembit\crash_dumps, or empty when LOCALAPPDATA is missing or too long.
std::wstring CrashDumpDirectory();

// The dump directory, and %TEMP%\Trembit\crash_dumps (the user's temporary
// folder as GetTempPathW gives it) for when that cannot be written.
CrashDumpFolders CrashDumpFoldersOfThisUser();

// The process's unhandled-exception filter: the dump of the exception, then
// the process ends with the exception's code, without the system's error dialog.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception) noexcept;

// Called once at start-up on the UI thread, right after the filter is
// installed: prepares the dump folders and starts the dump writer (nothing
// is written when neither folder can be had), makes the process's dying
// mark (dying_mark.h), gives the calling thread a stack guarantee of
// kCrashStackGuaranteeBytes, and routes abort (SIGABRT), std::terminate, the
// C runtime's pure-virtual-call and invalid-parameter handlers into the
// crash path.
void InstallCrashHandlers(const CrashDumpFolders& folders);

// Keeps kCrashStackGuaranteeBytes of the calling thread's stack for the
// crash path, so that a stack overflow still reaches the filter. The UI
// thread gets it from InstallCrashHandlers; Trembit.exe gives it to every
// other thread as it starts (thread_stack_guarantee.cpp).
void ReserveStackForCrashPath() noexcept;

// The end of every crash: sets the dying mark, hands the crash to the dump
// writer, waits for the dump (at most kCrashDumpWaitMs), then ends the
// process with the exception's code (kException) or the kind's code. The first crashing
// thread ends the process; one that crashes after it waits for that end.
// Allocates nothing on the calling thread.
[[noreturn]] void EndProcessForCrash(CrashKind kind, EXCEPTION_POINTERS* exception,
                                     const std::exception_ptr& cpp_exception) noexcept;

// The same for a kind without an exception record of its own: the record
// carries the kind's code and the context of the frame that called the way
// in (the writer unwinds it out of the crash path, crash_context.h).
[[noreturn]] void EndProcessForCrash(CrashKind kind, const std::exception_ptr& cpp_exception = nullptr) noexcept;

// Deletes all but the newest kCrashDumpsKept dump files of each dump folder
// (newest by their last-write time); other files stay. Called at start-up,
// never on the crash path.
void PruneCrashDumps(const CrashDumpFolders& folders);

}  // namespace trembit::shell
