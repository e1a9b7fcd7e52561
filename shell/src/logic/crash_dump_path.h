#pragma once
// Where the crash-dump writer puts its files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trembit::shell {

// The longest LOCALAPPDATA value the writer accepts is one less than this
// (the value and its terminator must fit a buffer of this many characters).
inline constexpr size_t kLocalAppDataBufferSize = 260;

// LOCALAPPDATA value -> dump directory; empty when the value is empty or too long:
//   L"C:\\Users\\u\\AppData\\Local"   -> L"C:\\Users\\u\\AppData\\Local\\Trembit\\crash_dumps"
//   L"C:\\Users\\u\\AppData\\Local\\" -> the same (no doubled backslash)
std::wstring CrashDumpDirectoryFor(std::wstring_view local_app_data);

// The folder a dump goes to when the dump directory cannot be written: the
// same two levels under the user's temporary folder (GetTempPathW's value),
// empty when that is empty or too long:
//   L"C:\\Users\\u\\AppData\\Local\\Temp\\" -> L"C:\\Users\\u\\AppData\\Local\\Temp\\Trembit\\crash_dumps"
std::wstring CrashDumpFallbackDirectoryFor(std::wstring_view temp_path);

// Windows file time (100 ns ticks since 1601) -> whole milliseconds since 1970.
int64_t UnixMillisecondsFromFileTime(uint64_t file_time_ticks);

// The path of a dump file, directory + L"\\trembit_" + milliseconds since
// 1970 (signed decimal) + L".dmp", in a buffer of fixed size: the directory
// goes in when the shell starts, and naming the file after a crash writes
// only the digits and the suffix, allocating nothing. When a file of that
// name exists already (another process crashed in the same millisecond),
// the name also carries the process id:
//   CrashDumpPath path(L"D:\\dumps");
//   path.Format(1767225600123)        -> L"D:\\dumps\\trembit_1767225600123.dmp"
//   path.Format(-5)                   -> L"D:\\dumps\\trembit_-5.dmp"
//   path.Format(1767225600123, 4242)  -> L"D:\\dumps\\trembit_1767225600123_4242.dmp"
class CrashDumpPath {
 public:
  // Room for any directory CrashDumpDirectoryFor makes, and then some.
  static constexpr size_t kCapacity = kLocalAppDataBufferSize + 64;

  // A directory that leaves no room for the longest file name gives a path
  // that is empty().
  explicit CrashDumpPath(std::wstring_view directory) noexcept;

  bool empty() const noexcept { return prefix_length_ == 0; }

  // The path for a dump written at `unix_milliseconds`, by process
  // `process_id` when that is not 0; valid until the next call. Empty text
  // when empty().
  const wchar_t* Format(int64_t unix_milliseconds, uint32_t process_id = 0) noexcept;

 private:
  std::array<wchar_t, kCapacity> text_{};
  size_t prefix_length_ = 0;  // the directory and L"\\trembit_"
};

}  // namespace trembit::shell
