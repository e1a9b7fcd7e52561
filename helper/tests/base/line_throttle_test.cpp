#include "base/line_throttle.h"

#include <gtest/gtest.h>

namespace trembit::helper {
namespace {

using namespace std::chrono_literals;

TEST(LineThrottle, LetsOneLineThroughPerIntervalAndCountsTheRest) {
  LineThrottle throttle(1000ms);
  const auto t0 = LineThrottle::Clock::time_point{} + 100s;
  EXPECT_EQ(throttle.Admit("cut", t0), "cut");
  EXPECT_EQ(throttle.Admit("cut", t0 + 100ms), std::nullopt);
  EXPECT_EQ(throttle.Admit("cut", t0 + 999ms), std::nullopt);
  // The interval counts from the last line let through, not the last one held back.
  EXPECT_EQ(throttle.Admit("cut", t0 + 1000ms), "cut (and 2 more like it since the last such line)");
  EXPECT_EQ(throttle.Admit("cut", t0 + 1500ms), std::nullopt);
  EXPECT_EQ(throttle.Admit("cut", t0 + 5000ms), "cut (and 1 more like it since the last such line)");
  // Nothing held back since: no count.
  EXPECT_EQ(throttle.Admit("cut", t0 + 7000ms), "cut");
}

}  // namespace
}  // namespace trembit::helper
