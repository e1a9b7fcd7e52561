#pragma once
// Placement of the window's controls for a client area of W x H pixels:
//   list    (10, 10, max(0, W-20), h)   with h = max(0, H-82)
//   buttons (10 + 110*i, h+20, 100, 30) for i = 0..3 (Refresh, Select All, Apply, Close)
//   status  (10, h+55, max(0, W-20), 22)
// e.g. 760 x 520 -> list (10,10,740,438), buttons at y 458, status at y 493.
#include <array>

namespace trembit::loopback {

struct ControlRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

struct WindowLayout {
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
