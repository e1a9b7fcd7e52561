#include "service/windows/error_log_format.h"

#include <gtest/gtest.h>

namespace trembit::helper {
namespace {

TEST(ErrorLogFormatTest, FileNameFollowsDevInTheServiceName) {
  EXPECT_EQ(error_log_file_name("TrembitHelperService"), "trembit_helper_error.log");
  EXPECT_EQ(error_log_file_name("TrembitHelperServiceDev"), "trembit_dev_helper_error.log");
  EXPECT_EQ(error_log_file_name("helper-dev"), "trembit_helper_error.log");  // case matters
}

TEST(ErrorLogFormatTest, FiletimeBecomesWholeUnixSeconds) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  EXPECT_EQ(unix_seconds_from_filetime(0), 0u);
  EXPECT_EQ(unix_seconds_from_filetime(kEpoch - 1), 0u);
  EXPECT_EQ(unix_seconds_from_filetime(kEpoch), 0u);
  EXPECT_EQ(unix_seconds_from_filetime(kEpoch + 9999999), 0u);  // rounds down
  EXPECT_EQ(unix_seconds_from_filetime(kEpoch + 17000000000000000ULL), 1700000000u);
}

TEST(ErrorLogFormatTest, LineHasSecondsTextAndOneLineFeed) {
  EXPECT_EQ(error_log_line(1700000000, "Access denied. (os error 5)"),
            "[1700000000] service error: Access denied. (os error 5)\n");
  EXPECT_EQ(error_log_line(0, ""), "[0] service error: \n");
}

}  // namespace
}  // namespace trembit::helper
