// Which dumps a start deletes: the writer's names only, the newest kept.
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
  const std::vector<std::pair<std::wstring, std::optional<int64_t>>> cases = {
      {L"trembit_1767225600123.dmp", 1767225600123},
      {L"trembit_0.dmp", 0},
      {L"trembit_-5.dmp", -5},
      {L"trembit_9223372036854775807.dmp", INT64_MAX},
      {L"trembit_9223372036854775808.dmp", std::nullopt},  // does not fit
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
  for (const auto& [name, expected] : cases) EXPECT_EQ(CrashDumpMilliseconds(name), expected);
}

TEST(CrashDumpRetention, KeepsTheTenNewestByTheirNamesAndLeavesOtherFiles) {
  std::vector<std::wstring> names = {L"notes.txt", L"trembit_007.dmp", L"trembit_5.dmp.part"};
  // Twelve dumps listed out of order; 1000 and 1001 are the oldest.
  for (int64_t ms : {1011, 1000, 1005, 1009, 1001, 1002, 1010, 1003, 1004, 1006, 1007, 1008}) {
    names.push_back(L"trembit_" + std::to_wstring(ms) + L".dmp");
  }
  EXPECT_EQ(CrashDumpsToDelete(names), (std::vector<std::wstring>{L"trembit_1001.dmp", L"trembit_1000.dmp"}));
  // The milliseconds decide, not the text: 999 is older than 1000.
  EXPECT_EQ(CrashDumpsToDelete({L"trembit_999.dmp", L"trembit_1000.dmp"}, 1),
            (std::vector<std::wstring>{L"trembit_999.dmp"}));
  names.resize(3 + kCrashDumpsKept);
  EXPECT_TRUE(CrashDumpsToDelete(names).empty());
}

}  // namespace
}  // namespace trembit::shell
