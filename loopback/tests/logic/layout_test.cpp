// The window's layout rule at normal and tiny sizes, and the Select All rule.
#include <gtest/gtest.h>

#include "logic/layout.h"

namespace trembit::loopback {
namespace {

// Checks the rectangles ComputeLayout derives from a client size, then the image SelectAllTarget
// answers with. The list takes the space the fixed controls leave, and its size stops at zero
// instead of going negative.
TEST(Layout, FollowsClientSize) {
  struct Case {
    int width, height;
    ControlRect list;
    int button_y;
    ControlRect status;
  };
  // For 744x481 the list is 744 - 20 = 724 wide and 481 - 112 = 369 high. The buttons start 10
  // below it (40 + 369 + 10 = 419) and the status line at 419 + 30 + 5 = 454.
  const Case cases[] = {
      {.width = 744, .height = 481, .list = {10, 40, 724, 369}, .button_y = 419, .status = {10, 454, 724, 22}},
      {.width = 20, .height = 112, .list = {10, 40, 0, 0}, .button_y = 50, .status = {10, 85, 0, 22}},
      {.width = 15, .height = 50, .list = {10, 40, 0, 0}, .button_y = 50, .status = {10, 85, 0, 22}},
      {.width = 0, .height = 0, .list = {10, 40, 0, 0}, .button_y = 50, .status = {10, 85, 0, 22}},
  };
  for (const auto& c : cases) {
    const WindowLayout layout = ComputeLayout(c.width, c.height);
    EXPECT_EQ(layout.filter, (ControlRect{10, 10, c.list.width, 22})) << c.width << "x" << c.height;
    EXPECT_EQ(layout.list, c.list) << c.width << "x" << c.height;
    EXPECT_EQ(layout.status, c.status) << c.width << "x" << c.height;
    for (int i = 0; i < 4; ++i) {
      // Buttons keep their size and spacing at any tested width, at x = 10, 120, 230 and 340.
      EXPECT_EQ(layout.buttons[i], (ControlRect{10 + 110 * i, c.button_y, 100, 30}));
    }
  }
}

TEST(SelectAll, FirstRowDecides) {
  EXPECT_EQ(SelectAllTarget(kUncheckedImage), kCheckedImage);
  EXPECT_EQ(SelectAllTarget(kCheckedImage), kUncheckedImage);
  EXPECT_EQ(SelectAllTarget(0), kUncheckedImage) << "a row without a checkbox state counts as checked";
}

}  // namespace
}  // namespace trembit::loopback
