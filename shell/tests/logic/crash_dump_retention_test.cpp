// Which dumps a start deletes: the writer's names only, the newest by their
// last-write time kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/crash_dump_retention.h"

namespace trembit::shell {
namespace {

TEST(CrashDumpRetention, NamesOfTheWriterOnly) {
  const std::vector<std::pair<std::wstring, std::optional<CrashDumpName>>> cases = {
      {L"trembit_1767225600123.dmp", CrashDumpName{1767225600123, 0}},
      {L"trembit_0.dmp", CrashDumpName{0, 0}},
      {L"trembit_-5.dmp", CrashDumpName{-5, 0}},
      {L"trembit_9223372036854775807.dmp", CrashDumpName{INT64_MAX, 0}},
      {L"trembit_1767225600123_4242.dmp", CrashDumpName{1767225600123, 4242}},
      {L"trembit_-5_4294967295.dmp", CrashDumpName{-5, UINT32_MAX}},
      {L"trembit_9223372036854775808.dmp", std::nullopt},  // does not fit
      {L"trembit_1_4294967296.dmp", std::nullopt},         // nor does this process id
      {L"trembit_1_0.dmp", std::nullopt},                  // the writer adds no id 0
      {L"trembit_1_042.dmp", std::nullopt},
      {L"trembit_1_.dmp", std::nullopt},
      {L"trembit__1.dmp", std::nullopt},
      {L"trembit_1_2_3.dmp", std::nullopt},
      {L"trembit_1_-2.dmp", std::nullopt},
      {L"trembit_007.dmp", std::nullopt},
      {L"trembit_-0.dmp", std::nullopt},
      {L"trembit_.dmp", std::nullopt},
      {L"trembit_1x.dmp", std::nullopt},
      {L"trembit_1.dmp.txt", std::nullopt},
      {L"Trembit_1.dmp", std::nullopt},
      {L"trembit_1.DMP", std::nullopt},
      {L"other_1.dmp", std::nullopt},
      {L"trembit_\x0661"
       L".dmp",
       std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ParseCrashDumpName(name), expected);
}

TEST(CrashDumpRetention, KeepsTheTenLastWrittenAndLeavesOtherFiles) {
  std::vector<CrashDumpFile> files = {{L"notes.txt", 1}, {L"trembit_007.dmp", 1}, {L"trembit_5.dmp.part", 1}};
  // Twelve dumps listed out of order, each written a tick after the one
  // before; the names of 1000 and 1001 are the oldest, but 1005 was written
  // first and 1000 second (a clock that was once ahead, a copied file).
  const std::vector<int64_t> written_in_order = {1005, 1000, 1001, 1002, 1003, 1004,
                                                 1006, 1007, 1008, 1009, 1010, 1011};
  for (size_t i = 0; i < written_in_order.size(); ++i) {
    files.push_back({L"trembit_" + std::to_wstring(written_in_order[i]) + L".dmp", 100 + i});
  }
  std::swap(files[3], files[9]);
  EXPECT_EQ(CrashDumpsToDelete(files), (std::vector<std::wstring>{L"trembit_1000.dmp", L"trembit_1005.dmp"}));
  files.resize(3 + kCrashDumpsKept);
  EXPECT_TRUE(CrashDumpsToDelete(files).empty());
}

TEST(CrashDumpRetention, NamesBreakTiesOfTheSameWriteTime) {
  const std::vector<CrashDumpFile> files = {
      {L"trembit_1000_7.dmp", 5}, {L"trembit_999.dmp", 5}, {L"trembit_1000.dmp", 5}, {L"trembit_1000_12.dmp", 5}};
  // The milliseconds decide, not the text: 999 is older than 1000; then the process id.
  EXPECT_EQ(CrashDumpsToDelete(files, 1),
            (std::vector<std::wstring>{L"trembit_1000_7.dmp", L"trembit_1000.dmp", L"trembit_999.dmp"}));
}

}  // namespace
}  // namespace trembit::shell
