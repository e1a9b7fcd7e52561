#include "logic/crash_dump_path.h"

#include <algorithm>

namespace trembit::shell {
namespace {

constexpr std::wstring_view kFilePrefix = L"\\trembit_";
constexpr std::wstring_view kFileSuffix = L".dmp";
// A sign and the 19 digits of the largest 64-bit magnitude.
constexpr size_t kMaxNumberLength = 20;
// An underscore and the 10 digits of the largest 32-bit process id.
constexpr size_t kMaxProcessSuffixLength = 11;

// Writes the decimal digits of `magnitude` at `out`; returns the end.
wchar_t* WriteDigits(uint64_t magnitude, wchar_t* out) noexcept {
  // The digits come out last first.
  std::array<wchar_t, kMaxNumberLength> reversed{};
  size_t count = 0;
  do {
    reversed[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return std::reverse_copy(reversed.begin(), reversed.begin() + static_cast<std::ptrdiff_t>(count), out);
}

std::wstring TrembitCrashDumpsUnder(std::wstring_view folder) {
  if (folder.empty() || folder.size() >= kLocalAppDataBufferSize) return {};
  std::wstring directory(folder);
  if (directory.back() != L'\\') directory += L'\\';
  directory += L"Trembit\\crash_dumps";
  return directory;
}

}  // namespace

std::wstring CrashDumpDirectoryFor(std::wstring_view local_app_data) {
  return TrembitCrashDumpsUnder(local_app_data);
}

std::wstring CrashDumpFallbackDirectoryFor(std::wstring_view temp_path) {
  return TrembitCrashDumpsUnder(temp_path);
}

int64_t UnixMillisecondsFromFileTime(uint64_t file_time_ticks) {
  // 100 ns ticks between 1601-01-01 and 1970-01-01.
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  return (static_cast<int64_t>(file_time_ticks) - kUnixEpochTicks) / 10000;
}

CrashDumpPath::CrashDumpPath(std::wstring_view directory) noexcept {
  const size_t prefix_length = directory.size() + kFilePrefix.size();
  if (directory.empty() ||
      prefix_length + kMaxNumberLength + kMaxProcessSuffixLength + kFileSuffix.size() + 1 > kCapacity) {
    return;
  }
  auto end = std::copy(directory.begin(), directory.end(), text_.begin());
  std::copy(kFilePrefix.begin(), kFilePrefix.end(), end);
  prefix_length_ = prefix_length;
}

const wchar_t* CrashDumpPath::Format(int64_t unix_milliseconds, uint32_t process_id) noexcept {
  if (empty()) return text_.data();
  // The magnitude as unsigned holds INT64_MIN too.
  const uint64_t magnitude =
      unix_milliseconds < 0 ? 0 - static_cast<uint64_t>(unix_milliseconds) : static_cast<uint64_t>(unix_milliseconds);
  wchar_t* out = text_.data() + prefix_length_;
  if (unix_milliseconds < 0) *out++ = L'-';
  out = WriteDigits(magnitude, out);
  if (process_id != 0) {
    *out++ = L'_';
    out = WriteDigits(process_id, out);
  }
  out = std::copy(kFileSuffix.begin(), kFileSuffix.end(), out);
  *out = L'\0';
  return text_.data();
}

}  // namespace trembit::shell
