// The message filter that lets app links in from lower integrity levels.
#include <windows.h>
#include <gtest/gtest.h>

#include <vector>

#include "win/app_link_filter.h"

namespace trembit::shell {
namespace {

// Wine does not isolate integrity levels, so the filter change is recorded.
struct FilterChange {
  HWND window;
  UINT message;
  DWORD action;
  bool operator==(const FilterChange&) const = default;
};
std::vector<FilterChange> g_filter_changes;
BOOL WINAPI RecordFilterChange(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT) {
  g_filter_changes.push_back({window, message, action});
  return TRUE;
}

TEST(AppLinkFilter, LetsOnlyCopyDataInFromLowerIntegrityLevels) {
  const HWND window = reinterpret_cast<HWND>(0x1234);
  AcceptAppLinksFromLowerIntegrity(window, RecordFilterChange);
  EXPECT_EQ(g_filter_changes,
            (std::vector<FilterChange>{{.window = window, .message = WM_COPYDATA, .action = MSGFLT_ALLOW}}));
}

}  // namespace
}  // namespace trembit::shell
