#include "win/crash_dump_writer.h"

// dbghelp.h needs the full windows.h declarations that come before it.
#include <dbghelp.h>
#include <shlobj.h>

#include <string>

namespace trembit::shell {
namespace {

// What the dump carries besides the crashing thread's exception, the threads'
// stacks and the modules: the modules unloaded before the crash and each
// thread's times, start address and state (which thread hung, which one ran
// what), the process's own stream (crash_description.h), and the memory the
// stacks point into (the objects a frame's pointers refer to), within the
// bounds the dump library sets for that.
constexpr MINIDUMP_TYPE kCrashDumpType = static_cast<MINIDUMP_TYPE>(
    MiniDumpWithUnloadedModules | MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory);

// Whether a file can be made in `directory` now: a file that deletes itself
// when closed. Its name is none a dump has, so a start-up's pruning never
// takes it for one.
bool CanWriteIn(const std::wstring& directory) {
  const std::wstring probe = directory + L"\\trembit_probe_" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  win::UniqueFile file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.Valid();
}

bool Prepare(const std::wstring& directory) {
  if (directory.empty()) return false;
  // Every missing level; an existing folder is fine, and a file in its place
  // shows when no file can be made in it.
  ::SHCreateDirectoryExW(nullptr, directory.c_str(), nullptr);
  return CanWriteIn(directory);
}

// Makes the folder `path` and the folder above it where they are missing;
// one level each, with no shell helper, as the writer may need it at the
// crash. `path` names a folder two levels under an existing one.
void MakeFolderAndParent(const std::wstring& path) {
  const size_t last = path.find_last_of(L'\\');
  if (last != std::wstring::npos) ::CreateDirectoryW(path.substr(0, last).c_str(), nullptr);
  ::CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

void WriteMinidumpFile(HANDLE file, const CrashReport& report, std::string_view description) noexcept {
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = report.thread_id;
  exception.ExceptionPointers = report.exception;
  exception.ClientPointers = FALSE;
  MINIDUMP_USER_STREAM stream{};
  stream.Type = kCrashStreamType;
  stream.BufferSize = static_cast<ULONG>(description.size());
  stream.Buffer = const_cast<char*>(description.data());
  MINIDUMP_USER_STREAM_INFORMATION streams{1, &stream};
  // The dump call's result is not looked at: a dump cut short stays as it is.
  ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, kCrashDumpType, &exception,
                      description.empty() ? nullptr : &streams, nullptr);
}

std::unique_ptr<CrashDumpWriter> CrashDumpWriter::Start(const CrashDumpFolders& folders, DumpFileWriter write_file,
                                                        DWORD wait_ms, const CrashPathCode* crash_path) {
  std::unique_ptr<CrashDumpWriter> writer(new CrashDumpWriter(write_file, wait_ms, crash_path));
  if (!writer->wake_ || !writer->done_) return nullptr;
  // Here rather than at the crash: making folders loads shell32's helpers and allocates.
  if (Prepare(folders.primary)) {
    writer->paths_[0] = CrashDumpPath(folders.primary);
    writer->paths_[1] = CrashDumpPath(folders.fallback);
    writer->fallback_ = folders.fallback;
  } else if (!folders.fallback.empty()) {
    // The dump directory cannot take a file (a file in its place, no right
    // to write): the fallback folder comes first, the directory second, in
    // case it can be written by the time of the crash.
    Prepare(folders.fallback);
    writer->paths_[0] = CrashDumpPath(folders.fallback);
    writer->paths_[1] = CrashDumpPath(folders.primary);
  } else {
    writer->paths_[0] = CrashDumpPath(folders.primary);
  }
  if (writer->paths_[0].empty() && writer->paths_[1].empty()) return nullptr;
  // The dump needs no symbols; without deferred loads Wine's dbghelp reads
  // the debug information of every loaded module before writing a byte.
  ::SymSetOptions(::SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  writer->thread_.reset(::CreateThread(nullptr, 0, ThreadMain, writer.get(), 0, &writer->thread_id_));
  if (!writer->thread_) return nullptr;
  return writer;
}

CrashDumpWriter::CrashDumpWriter(DumpFileWriter write_file, DWORD wait_ms, const CrashPathCode* crash_path)
    : write_file_(write_file),
      wait_ms_(wait_ms),
      crash_path_(crash_path),
      wake_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CrashDumpWriter::~CrashDumpWriter() {
  if (!thread_) return;
  // No crash came: wake the thread with no report, and it ends.
  if (!claimed_.exchange(true)) ::SetEvent(wake_.get());
  ::WaitForSingleObject(thread_.get(), INFINITE);
}

bool CrashDumpWriter::Report(const CrashReport& report) noexcept {
  if (::GetCurrentThreadId() == thread_id_) {
    // The writer crashed while writing: that dump is as done as it will get.
    ::SetEvent(done_.get());
    return false;
  }
  if (claimed_.exchange(true)) return false;
  report_.store(&report);
  ::SetEvent(wake_.get());
  const HANDLE ends[] = {done_.get(), thread_.get()};
  ::WaitForMultipleObjects(2, ends, FALSE, wait_ms_);
  return true;
}

win::UniqueFile CrashDumpWriter::CreateDumpFile(int64_t unix_milliseconds) noexcept {
  const DWORD process_id = ::GetCurrentProcessId();
  for (CrashDumpPath& path : paths_) {
    if (path.empty()) continue;
    if (&path == &paths_[1] && !fallback_.empty()) MakeFolderAndParent(fallback_);
    // CREATE_NEW: a dump of another process written in the same millisecond
    // is never overwritten; this one then carries the process id.
    for (const DWORD id : {DWORD{0}, process_id}) {
      win::UniqueFile file(::CreateFileW(path.Format(unix_milliseconds, id), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file) return file;
      if (::GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  return {};
}

DWORD WINAPI CrashDumpWriter::ThreadMain(void* writer) {
  auto& self = *static_cast<CrashDumpWriter*>(writer);
  ::WaitForSingleObject(self.wake_.get(), INFINITE);
  const CrashReport* report = self.report_.load();
  if (!report) return 0;
  // A crash without an exception of its own carries the context its way in
  // took; the dump shows the frame that called abort (terminate, ...).
  if (report->kind != CrashKind::kException && self.crash_path_ && report->exception &&
      UnwindOutOf(*self.crash_path_, *report->exception->ContextRecord)) {
    report->exception->ExceptionRecord->ExceptionAddress =
        reinterpret_cast<void*>(report->exception->ContextRecord->Rip);
  }
  const std::string description = DescribeCrash(report->kind, report->cpp_exception);
  if (win::UniqueFile file = self.CreateDumpFile(report->unix_milliseconds)) {
    self.write_file_(file.get(), *report, description);
  }
  ::SetEvent(self.done_.get());
  return 0;
}

}  // namespace trembit::shell
