#include "service/windows/error_log_format.h"

#include <gtest/gtest.h>

namespace trembit::helper {
namespace {

TEST(ErrorLogFormatTest, FileNameFollowsDevInTheServiceName) {
  EXPECT_EQ(ErrorLogFileName("TrembitHelperService"), "trembit_helper_error.log");
  EXPECT_EQ(ErrorLogFileName("TrembitHelperServiceDev"), "trembit_dev_helper_error.log");
  EXPECT_EQ(ErrorLogFileName("helper-dev"), "trembit_helper_error.log");  // case matters
}

TEST(ErrorLogFormatTest, FiletimeBecomesWholeUnixSeconds) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  EXPECT_EQ(UnixSecondsFromFiletime(0), 0u);
  EXPECT_EQ(UnixSecondsFromFiletime(kEpoch - 1), 0u);
  EXPECT_EQ(UnixSecondsFromFiletime(kEpoch), 0u);
  EXPECT_EQ(UnixSecondsFromFiletime(kEpoch + 9999999), 0u);  // rounds down
  EXPECT_EQ(UnixSecondsFromFiletime(kEpoch + 17000000000000000ULL), 1700000000u);
}

TEST(ErrorLogFormatTest, LineHasSecondsTextAndOneLineFeed) {
  EXPECT_EQ(ErrorLogLine(1700000000, "Access denied. (os error 5)"),
            "[1700000000] service error: Access denied. (os error 5)\n");
  EXPECT_EQ(ErrorLogLine(0, ""), "[0] service error: \n");
}

TEST(ErrorLogFormatTest, WritesOnlyIntoTheHelpersOwnFileUnderOneName) {
  const struct {
    ErrorLogTarget target;
    bool write;
  } cases[] = {
      {{.created = true}, true},
      {{.owned_by_helper = true}, true},  // made by an earlier run
      {{}, false},                        // someone else made it first
      {{.created = true, .reparse_point = true}, false},
      {{.reparse_point = true, .owned_by_helper = true}, false},  // a link of the helper's own is still a link
      {{.names = 2, .owned_by_helper = true}, false},             // a second name of another file
      {{.created = true, .names = 2}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayWriteErrorLog(c.target), c.write)
        << c.target.created << c.target.reparse_point << c.target.names << c.target.owned_by_helper;
  }
}

}  // namespace
}  // namespace trembit::helper
