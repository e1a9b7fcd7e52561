// Crash-dump naming: the dump folder from LOCALAPPDATA and the file name
// written into a fixed buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "logic/crash_dump_path.h"

namespace trembit::shell {
namespace {

TEST(CrashDumpPath, DirectoryFromLocalAppData) {
  EXPECT_EQ(CrashDumpDirectoryFor(L"C:\\Users\\u\\AppData\\Local"),
            L"C:\\Users\\u\\AppData\\Local\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpDirectoryFor(L"C:\\Users\\u\\AppData\\Local\\"),
            L"C:\\Users\\u\\AppData\\Local\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpDirectoryFor(L""), L"");
  const std::wstring longest(kLocalAppDataBufferSize - 1, L'a');
  EXPECT_EQ(CrashDumpDirectoryFor(longest), longest + L"\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpDirectoryFor(longest + L"a"), L"");
}

TEST(CrashDumpPath, FallbackDirectoryUnderTheTemporaryFolder) {
  EXPECT_EQ(CrashDumpFallbackDirectoryFor(L"C:\\Users\\u\\AppData\\Local\\Temp\\"),
            L"C:\\Users\\u\\AppData\\Local\\Temp\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpFallbackDirectoryFor(L"C:\\Temp"), L"C:\\Temp\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpFallbackDirectoryFor(L""), L"");
  EXPECT_EQ(CrashDumpFallbackDirectoryFor(std::wstring(kLocalAppDataBufferSize, L't')), L"");
}

TEST(CrashDumpPath, FileNameCarriesUnixMilliseconds) {
  // 2026-01-01 00:00:00.123 UTC.
  constexpr int64_t kMilliseconds = 1767225600123;
  CrashDumpPath path(L"D:\\dumps");
  EXPECT_EQ(std::wstring(path.Format(kMilliseconds)), L"D:\\dumps\\trembit_1767225600123.dmp");
  // The same instant as a file time: 100 ns ticks since 1601, sub-millisecond part dropped.
  const uint64_t ticks = 116444736000000000ULL + 17672256001239999ULL;
  EXPECT_EQ(UnixMillisecondsFromFileTime(ticks), kMilliseconds);
  EXPECT_EQ(UnixMillisecondsFromFileTime(116444736000000000ULL), 0);
}

TEST(CrashDumpPath, EachFormatWritesTheWholeNameOverThePreviousOne) {
  CrashDumpPath path(L"D:\\dumps");
  // Every number, from the longest to the shortest, as the crash reads the
  // clock: no digit or suffix of an earlier, longer name is left behind.
  const std::vector<std::pair<int64_t, std::wstring>> cases = {
      {INT64_MIN, L"-9223372036854775808"},
      {INT64_MAX, L"9223372036854775807"},
      {1767225600123, L"1767225600123"},
      {-5, L"-5"},
      {0, L"0"},
  };
  for (const auto& [milliseconds, digits] : cases) {
    EXPECT_EQ(std::wstring(path.Format(milliseconds)), L"D:\\dumps\\trembit_" + digits + L".dmp") << milliseconds;
  }
  // The name with the process id, and the plain one after it again.
  EXPECT_EQ(std::wstring(path.Format(INT64_MIN, UINT32_MAX)),
            L"D:\\dumps\\trembit_-9223372036854775808_4294967295.dmp");
  EXPECT_EQ(std::wstring(path.Format(1767225600123, 4242)), L"D:\\dumps\\trembit_1767225600123_4242.dmp");
  EXPECT_EQ(std::wstring(path.Format(7)), L"D:\\dumps\\trembit_7.dmp");
}

TEST(CrashDumpPath, TakesEveryDirectoryTheWriterMakesAndNoLongerOne) {
  const std::wstring longest = CrashDumpDirectoryFor(std::wstring(kLocalAppDataBufferSize - 1, L'a'));
  CrashDumpPath path(longest);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::wstring(path.Format(INT64_MIN, UINT32_MAX)),
            longest + L"\\trembit_-9223372036854775808_4294967295.dmp");

  const size_t room =
      CrashDumpPath::kCapacity - std::wstring(L"\\trembit_-9223372036854775808_4294967295.dmp").size() - 1;
  EXPECT_FALSE(CrashDumpPath(std::wstring(room, L'd')).empty());
  EXPECT_TRUE(CrashDumpPath(std::wstring(room + 1, L'd')).empty());
  EXPECT_TRUE(CrashDumpPath(L"").empty());
  EXPECT_EQ(std::wstring(CrashDumpPath(L"").Format(1)), L"");
}

}  // namespace
}  // namespace trembit::shell
