#pragma once
// Which crash dumps a start-up clears away so that they do not pile up: only
// the newest few of the files the dump writer makes are kept, newest by
// their last-write time; every other file is left alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trembit::shell {

inline constexpr size_t kCrashDumpsKept = 10;

// What a name exactly as the dump writer makes it says: the milliseconds it
// was written at and, for a name made when the plain one was taken, the
// writing process's id (0 otherwise).
struct CrashDumpName {
  int64_t unix_milliseconds = 0;
  uint32_t process_id = 0;
  bool operator==(const CrashDumpName&) const = default;
};

// A name the writer makes, else nothing:
//   L"trembit_1767225600123.dmp" -> {1767225600123, 0},  L"trembit_-5.dmp" -> {-5, 0}
//   L"trembit_1767225600123_4242.dmp" -> {1767225600123, 4242}
//   L"trembit_007.dmp", L"Trembit_1.dmp", L"trembit_1.dmp.txt", L"trembit_.dmp", L"trembit_1_0.dmp" -> nothing
std::optional<CrashDumpName> ParseCrashDumpName(std::wstring_view file_name);

// A file found in the dump folder: its name and its last-write time (any
// monotonic clock's ticks; the file system's).
struct CrashDumpFile {
  std::wstring name;
  uint64_t last_write = 0;
};

// Of the files found in the dump folder, the dump files to delete so that
// only the `keep` newest remain. Newest is the latest last-write time: a
// clock that was once ahead, or a dump copied in under a later name, cannot
// make a new dump look old. The name breaks ties only (milliseconds, then
// process id). Names the writer does not make are never listed.
std::vector<std::wstring> CrashDumpsToDelete(const std::vector<CrashDumpFile>& files, size_t keep = kCrashDumpsKept);

}  // namespace trembit::shell
