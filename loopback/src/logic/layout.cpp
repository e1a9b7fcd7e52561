#include "logic/layout.h"

#include <algorithm>

namespace trembit::loopback {

WindowLayout ComputeLayout(int client_width, int client_height) {
  const int inner_width = std::max(0, client_width - 20);
  const int list_height = std::max(0, client_height - 112);
  WindowLayout layout;
  layout.filter = {10, 10, inner_width, 22};
  layout.list = {10, 40, inner_width, list_height};
  for (int i = 0; i < 4; ++i) layout.buttons[i] = {10 + 110 * i, list_height + 50, 100, 30};
  layout.status = {10, list_height + 85, inner_width, 22};
  return layout;
}

}  // namespace trembit::loopback
