// Placement scaling: logical pixels to the monitor's DPI.
#include <gtest/gtest.h>

#include <vector>

#include "logic/placement.h"

namespace trembit::shell {
namespace {

TEST(Placement, ScalesByDpiAndTruncates) {
  struct Case {
    unsigned dpi;
    Placement expected;
  };
  const Placement logical{10, 10, 1280, 720};
  const std::vector<Case> cases = {
      {96, {10, 10, 1280, 720}},   {120, {12, 12, 1600, 900}},   // 12.5 truncates to 12
      {144, {15, 15, 1920, 1080}}, {168, {17, 17, 2240, 1260}},  // 17.5 truncates to 17
      {192, {20, 20, 2560, 1440}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleToDpi(logical, c.dpi), c.expected) << c.dpi;
  // Truncation is toward zero for negative origins too (a monitor left of the primary).
  EXPECT_EQ(ScaleToDpi({-10, -10, 1, 1}, 120), (Placement{-12, -12, 1, 1}));
}

}  // namespace
}  // namespace trembit::shell
