#pragma once
// The thread that writes the crash dump. A crashing thread must not write it
// itself: writing allocates and may load modules, which can wait forever on a
// corrupt heap or on a lock another thread holds (MiniDumpWriteDump's own
// remarks warn of loader deadlocks in this use), and a thread whose stack
// overflowed has no stack to do it on. So the writer thread starts with the
// shell and waits for one crash; the crashing thread only records what
// happened, wakes the writer and waits for it, for a bounded time.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "logic/crash_description.h"
#include "logic/crash_dump_path.h"
#include "trembit/win/owners.h"
#include "win/crash_context.h"

namespace trembit::shell {

// How long a crashing thread waits for its dump before the process ends
// without it. Wine's dump writer takes several seconds for one dump.
inline constexpr DWORD kCrashDumpWaitMs = 30000;

// What a crashing thread hands to the writer. It lives on the crashing
// thread's stack, which waits while the writer reads it.
struct CrashReport {
  CrashKind kind = CrashKind::kException;
  DWORD thread_id = 0;                      // the crashing thread
  EXCEPTION_POINTERS* exception = nullptr;  // the exception's, or a record made for the kind
  std::exception_ptr cpp_exception;         // the C++ exception the crash is about, if any
  int64_t unix_milliseconds = 0;            // when it crashed, for the dump's name
};

// Where dumps go: the dump directory, and the folder under the user's
// temporary folder that takes them when the dump directory cannot be
// written. Either may be empty (not to be had).
struct CrashDumpFolders {
  std::wstring primary;
  std::wstring fallback;
};

// Writes the dump of `report` into the open, empty `file`, with `description`
// (logic/crash_description.h) as the dump's own stream. WriteMinidumpFile is
// the real one; tests put their own in.
using DumpFileWriter = void (*)(HANDLE file, const CrashReport& report, std::string_view description);

// A minidump of type kCrashDumpType of this process, with the crashing
// thread's exception; a dump cut short stays as far as it got.
void WriteMinidumpFile(HANDLE file, const CrashReport& report, std::string_view description) noexcept;

class CrashDumpWriter {
 public:
  // Makes the dump directory with every missing level and checks that a file
  // can be made in it; when none can, the fallback folder is made and used
  // first. Prepares both paths and starts the writer thread. Null when
  // neither folder can be had, or the thread cannot start. `crash_path`
  // tells the code of the crash path (the ways in), out of which the
  // context of a crash without an exception of its own is unwound.
  static std::unique_ptr<CrashDumpWriter> Start(const CrashDumpFolders& folders,
                                                DumpFileWriter write_file = WriteMinidumpFile,
                                                DWORD wait_ms = kCrashDumpWaitMs,
                                                const CrashPathCode* crash_path = nullptr);

  // Ends the writer thread when no crash came, else waits until it has written.
  ~CrashDumpWriter();
  CrashDumpWriter(const CrashDumpWriter&) = delete;
  CrashDumpWriter& operator=(const CrashDumpWriter&) = delete;

  // Called on a crashing thread; allocates nothing. The first caller wins:
  // its crash goes to the writer thread, and it returns true once the dump is
  // written, the writer thread has ended or wait_ms have passed. A later
  // caller returns false at once: the first crash is the one the process ends
  // with. A crash of the writer thread itself, while it writes, returns false
  // too and lets the first caller go on at once.
  bool Report(const CrashReport& report) noexcept;

 private:
  CrashDumpWriter(DumpFileWriter write_file, DWORD wait_ms, const CrashPathCode* crash_path);
  static DWORD WINAPI ThreadMain(void* writer);
  // Creates the dump file with a name no other dump has (CREATE_NEW: the
  // plain name, else the one with the process id), in the folders in turn.
  win::UniqueFile CreateDumpFile(int64_t unix_milliseconds) noexcept;

  // The folders' paths, in the order they are tried; an empty one is skipped.
  CrashDumpPath paths_[2] = {CrashDumpPath(L""), CrashDumpPath(L"")};
  std::wstring fallback_;  // made at the crash when it was not made at start
  DumpFileWriter write_file_;
  DWORD wait_ms_;
  const CrashPathCode* crash_path_;
  win::UniqueHandle wake_;  // set once: a crash was reported, or the writer is going away
  win::UniqueHandle done_;  // set once the dump is written
  win::UniqueHandle thread_;
  DWORD thread_id_ = 0;
  std::atomic<bool> claimed_{false};
  std::atomic<const CrashReport*> report_{nullptr};
};

}  // namespace trembit::shell
