#include "win/crash_dump.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "logic/crash_dump_path.h"
#include "logic/crash_dump_retention.h"
#include "trembit/win/file_time.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"
#include "win/crash_context.h"
#include "win/crash_dump_writer.h"
#include "win/dying_mark.h"

// libstdc++'s own step between std::terminate and the handler.
namespace __cxxabiv1 {
void __terminate(std::terminate_handler) noexcept;  // NOLINT(bugprone-reserved-identifier): the runtime's name
}

namespace trembit::shell {

extern "C" [[noreturn]] void __cxa_pure_virtual();  // NOLINT(bugprone-reserved-identifier): the runtime's name

namespace {

// The process's dump writer, from start-up on. It is never destroyed, so
// that a crash while the process is ending still finds it.
std::atomic<CrashDumpWriter*> g_writer{nullptr};
// The process's dying mark, set by the first crash; never closed.
HANDLE g_dying_mark = nullptr;
// The crash path's code, which the writer unwinds a context out of.
CrashPathCode g_crash_path;

int64_t NowUnixMilliseconds() noexcept {
  return UnixMillisecondsFromFileTime(win::SystemTimeTicksNow());
}

[[noreturn]] void WaitForTheEnd() noexcept {
  for (;;) ::Sleep(INFINITE);
}

void OnAbortSignal(int) {
  // The runtime sets SIGABRT back to its default before it calls this: an
  // abort on another thread while this one's dump is written would end the
  // process at once, cutting the dump short. Set again, it waits for the end.
  std::signal(SIGABRT, OnAbortSignal);
  EndProcessForCrash(CrashKind::kAbort);
}

void OnTerminate() {
  EndProcessForCrash(CrashKind::kTerminate, std::current_exception());
}

void OnPureCall() {
  EndProcessForCrash(CrashKind::kPureCall);
}

void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  EndProcessForCrash(CrashKind::kInvalidParameter);
}

// The crash path's functions and the C runtime's DLLs, which abort and the
// runtime's handlers run through before they reach the crash path.
void NoteCrashPathCode() {
  using WithException = void (*)(CrashKind, EXCEPTION_POINTERS*, const std::exception_ptr&);
  using WithoutException = void (*)(CrashKind, const std::exception_ptr&);
  const void* functions[] = {
      reinterpret_cast<const void*>(static_cast<WithException>(EndProcessForCrash)),
      reinterpret_cast<const void*>(static_cast<WithoutException>(EndProcessForCrash)),
      reinterpret_cast<const void*>(OnAbortSignal),
      reinterpret_cast<const void*>(OnTerminate),
      reinterpret_cast<const void*>(OnPureCall),
      reinterpret_cast<const void*>(OnInvalidParameter),
      reinterpret_cast<const void*>(__cxa_pure_virtual),
      reinterpret_cast<const void*>(static_cast<void (*)()>(std::terminate)),
      reinterpret_cast<const void*>(__cxxabiv1::__terminate),
  };
  for (const void* function : functions) g_crash_path.AddFunctionAt(function);
  for (const wchar_t* runtime : {L"msvcrt.dll", L"ucrtbase.dll"}) g_crash_path.AddModule(::GetModuleHandleW(runtime));
}

}  // namespace

// The exception's dispatch and the filter run on the overflowed stack.
void ReserveStackForCrashPath() noexcept {
  ULONG guarantee = kCrashStackGuaranteeBytes;
  ::SetThreadStackGuarantee(&guarantee);
  // Where a stack grows page by page (Windows commits it as it grows), the
  // guarantee is all it takes. Where it is committed whole up front (Wine does
  // that for every thread; a program can ask Windows for it too), the overflow
  // comes only at the guard page at its very bottom, whatever the guarantee,
  // and the page left below it is less than the dispatch needs: the thread
  // dies there without a dump. A guard page at the top of the guaranteed
  // region makes the overflow come where the guarantee says. Where that region
  // is not committed yet, it is left alone.
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  void* top_of_guarantee = reinterpret_cast<void*>(low + kCrashStackGuaranteeBytes);
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(top_of_guarantee, &region, sizeof(region)) == 0 || region.State != MEM_COMMIT) return;
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  DWORD previous = 0;
  ::VirtualProtect(top_of_guarantee, system.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &previous);
}

// A call of a pure virtual function in code built with this toolchain. In
// these static builds the runtime's own function is not linked (the vtables
// refer to it weakly), so without this one such a call jumps to address 0.
extern "C" [[noreturn]] void __cxa_pure_virtual() {  // NOLINT(bugprone-reserved-identifier): the runtime's name
  EndProcessForCrash(CrashKind::kPureCall);
}

std::wstring CrashDumpDirectory() {
  // CrashDumpDirectoryFor refuses a value too long for the dump's path.
  const auto local_app_data = win::EnvironmentVariable(L"LOCALAPPDATA");
  if (!local_app_data.Ok()) return {};
  return CrashDumpDirectoryFor(local_app_data.text);
}

CrashDumpFolders CrashDumpFoldersOfThisUser() {
  const auto temp = win::TempPath();
  return {CrashDumpDirectory(), temp.Ok() ? CrashDumpFallbackDirectoryFor(temp.text) : std::wstring()};
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception) noexcept {
  EndProcessForCrash(CrashKind::kException, exception, nullptr);
}

void InstallCrashHandlers(const CrashDumpFolders& folders) {
  NoteCrashPathCode();
  if (std::unique_ptr<CrashDumpWriter> writer =
          CrashDumpWriter::Start(folders, WriteMinidumpFile, kCrashDumpWaitMs, &g_crash_path)) {
    g_writer.store(writer.release());
  }
  g_dying_mark = CreateDyingMark().release();
  ReserveStackForCrashPath();
  // abort() of a GUI program first shows the runtime's message box, which
  // would hold the process until someone closes it; on standard error (none
  // here) the message costs nothing and abort goes on to SIGABRT.
  ::_set_error_mode(_OUT_TO_STDERR);
  std::signal(SIGABRT, OnAbortSignal);
  std::set_terminate(OnTerminate);
  ::_set_purecall_handler(OnPureCall);
  ::_set_invalid_parameter_handler(OnInvalidParameter);
}

void EndProcessForCrash(CrashKind kind, EXCEPTION_POINTERS* exception,
                        const std::exception_ptr& cpp_exception) noexcept {
  // First of all: a start that finds this process's window from now on
  // waits for the process to end rather than handing over to it.
  if (g_dying_mark) ::SetEvent(g_dying_mark);
  const CrashReport report{kind, ::GetCurrentThreadId(), exception, cpp_exception, NowUnixMilliseconds()};
  CrashDumpWriter* writer = g_writer.load();
  if (writer && !writer->Report(report)) WaitForTheEnd();
  const DWORD code = kind == CrashKind::kException ? exception->ExceptionRecord->ExceptionCode : CrashKindCode(kind);
  // Not ExitProcess: the libraries' clean-up on the way out could wait on the
  // very lock or heap that made the process crash.
  ::TerminateProcess(::GetCurrentProcess(), code);
  // Not reached: TerminateProcess does not return for the calling process.
  ::ExitProcess(code);
}

void EndProcessForCrash(CrashKind kind, const std::exception_ptr& cpp_exception) noexcept {
  CONTEXT context{};
  ::RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = CrashKindCode(kind);
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers{&record, &context};
  EndProcessForCrash(kind, &pointers, cpp_exception);
}

void PruneCrashDumps(const CrashDumpFolders& folders) {
  for (const std::wstring* directory : {&folders.primary, &folders.fallback}) {
    if (directory->empty()) continue;
    std::vector<CrashDumpFile> files;
    WIN32_FIND_DATAW entry{};
    {
      win::UniqueFindHandle search(::FindFirstFileW((*directory + L"\\*").c_str(), &entry));
      if (!search) continue;
      do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        files.push_back({entry.cFileName, win::FileTimeTicks(entry.ftLastWriteTime)});
      } while (::FindNextFileW(search.get(), &entry));
    }
    // A dump that cannot be deleted now (open, read-only) is tried again at the next start.
    for (const std::wstring& name : CrashDumpsToDelete(files)) {
      ::DeleteFileW((*directory + L"\\" + name).c_str());
    }
  }
}

}  // namespace trembit::shell
