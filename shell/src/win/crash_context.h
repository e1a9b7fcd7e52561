#pragma once
// Where a crash without an exception of its own happened. abort,
// std::terminate, a pure virtual call and an invalid parameter reach the
// crash path through the C and C++ runtimes' handlers, and a context taken
// there would give every such dump one address: the crash path's own. The
// context is therefore unwound, with the modules' own unwind data, out of
// the crash path's functions and the runtimes, to the frame that called
// abort (or terminate, ...): the place that crashed.
#include <windows.h>

#include <cstddef>

namespace trembit::shell {

// The code that belongs to the crash path: whole functions (their extent
// from the unwind data) and whole modules (the C runtime's DLLs). Filled at
// start-up; a fixed table, read on the writer thread without allocating.
class CrashPathCode {
 public:
  // The function that holds `code`; ignored when the table is full or the
  // function has no unwind data.
  void AddFunctionAt(const void* code) noexcept;
  // Every byte of the loaded module `module`; ignored when it is null.
  void AddModule(HMODULE module) noexcept;
  bool Contains(DWORD64 address) const noexcept;

 private:
  struct Range {
    DWORD64 begin;
    DWORD64 end;
  };
  static constexpr std::size_t kMaxRanges = 32;
  void Add(DWORD64 begin, DWORD64 end) noexcept;
  Range ranges_[kMaxRanges] = {};
  std::size_t count_ = 0;
};

// Unwinds `context` (a thread's, whose stack is still in place) frame by
// frame while its instruction pointer lies in `crash_path`, at most
// kMaxCrashPathFrames frames; the context is left as it was when a frame
// cannot be unwound. True when it now points outside the crash path.
inline constexpr int kMaxCrashPathFrames = 16;
bool UnwindOutOf(const CrashPathCode& crash_path, CONTEXT& context) noexcept;

}  // namespace trembit::shell
