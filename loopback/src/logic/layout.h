#pragma once
// Placement of the window's controls for a client area of W x H pixels:
//   filter  (10, 10, max(0, W-20), 22)
//   list    (10, 40, max(0, W-20), h)   with h = max(0, H-112)
//   buttons (10 + 110*i, h+50, 100, 30) for i = 0..3 (Refresh, Select All, Apply, Close)
//   status  (10, h+85, max(0, W-20), 22)
// e.g. 744 x 481 -> filter (10,10,724,22), list (10,40,724,369), buttons at
// y 419, status at y 454. The buttons and the status line keep their places
// under the list whatever the height; the filter takes 30 pixels of the list.
#include <array>

namespace trembit::loopback {

struct ControlRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

struct WindowLayout {
  ControlRect filter;
  ControlRect list;
  std::array<ControlRect, 4> buttons;
  ControlRect status;
};

WindowLayout ComputeLayout(int client_width, int client_height);

// Select All: every row becomes checked (state image 2) when the first row is
// unchecked (state image 1), and unchecked otherwise.
inline constexpr unsigned kUncheckedImage = 1;
inline constexpr unsigned kCheckedImage = 2;
inline unsigned SelectAllTarget(unsigned first_row_image) {
  return first_row_image == kUncheckedImage ? kCheckedImage : kUncheckedImage;
}

}  // namespace trembit::loopback
