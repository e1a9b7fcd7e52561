// The title bar's theme from the user's app theme in the registry.
#include <windows.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "trembit/win/owners.h"
#include "win/window_theme.h"

namespace trembit::shell {
namespace {

// The dark-mode attribute goes through a recording writer: Wine accepts the
// real call but draws nothing, so only the decision can be observed.
std::vector<std::pair<HWND, BOOL>> g_writes;
void RecordWrite(HWND window, BOOL dark) {
  g_writes.emplace_back(window, dark);
}

class SystemTheme : public ::testing::Test {
 protected:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(), nullptr),
              ERROR_SUCCESS);
    DWORD size = sizeof(saved_);
    had_value_ = RegGetValueW(key_.get(), nullptr, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &saved_, &size) ==
                 ERROR_SUCCESS;
    g_writes.clear();
  }
  void TearDown() override {
    if (had_value_) {
      RegSetValueExW(key_.get(), L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved_),
                     sizeof(saved_));
    } else {
      RegDeleteValueW(key_.get(), L"AppsUseLightTheme");
    }
  }
  void SetDword(DWORD value) {
    RegSetValueExW(key_.get(), L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof(value));
  }

  win::UniqueRegKey key_;
  DWORD saved_ = 0;
  bool had_value_ = false;
};

TEST_F(SystemTheme, DarkOnlyWhenAppsUseLightThemeIsZero) {
  const HWND window = reinterpret_cast<HWND>(0x1234);
  struct Case {
    DWORD apps_use_light_theme;
    BOOL dark;
  };
  const std::vector<Case> cases = {
      {.apps_use_light_theme = 0, .dark = TRUE},
      {.apps_use_light_theme = 1, .dark = FALSE},
      {.apps_use_light_theme = 2, .dark = FALSE},
  };
  for (const Case& c : cases) {
    g_writes.clear();
    SetDword(c.apps_use_light_theme);
    ApplySystemTheme(window, RecordWrite);
    ASSERT_EQ(g_writes.size(), 1u) << c.apps_use_light_theme;
    EXPECT_EQ(g_writes[0], std::make_pair(window, c.dark)) << c.apps_use_light_theme;
  }
}

TEST_F(SystemTheme, MissingOrWrongTypedValueWritesNothing) {
  RegDeleteValueW(key_.get(), L"AppsUseLightTheme");
  ApplySystemTheme(reinterpret_cast<HWND>(0x1234), RecordWrite);
  const wchar_t text[] = L"0";
  RegSetValueExW(key_.get(), L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
  ApplySystemTheme(reinterpret_cast<HWND>(0x1234), RecordWrite);
  EXPECT_TRUE(g_writes.empty());
}

}  // namespace
}  // namespace trembit::shell
