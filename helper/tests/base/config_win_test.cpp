// The configuration read from this test process's own environment and
// executable (helper_config_win_tests.exe: no "Dev" in its name).
#include <windows.h>

#include <gtest/gtest.h>

#include "base/activity_log.h"
#include "base/auth_key_slot.h"
#include "base/config.h"

namespace trembit::helper::config {
namespace {

// The environment belongs to the whole process and outlives a single test, so the three variables
// are removed before each one.
class ConfigFromEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* name : {L"HELPER_SERVICE_NAME", L"HELPER_PIPE_NAME", L"HELPER_AUTH_KEY"}) {
      // A null value deletes the variable, whereas an empty string would leave it set.
      SetEnvironmentVariableW(name, nullptr);
    }
  }
};

TEST_F(ConfigFromEnvironment, AbsentEmptyAndNonUnicodeValues) {
  EXPECT_EQ(environment_variable("HELPER_PIPE_NAME"), std::nullopt);
  EXPECT_EQ(pipe_name(), R"(\\.\pipe\Trembit.Helper)");

  // Set but empty is distinct from absent: the empty name is used and the default is not.
  SetEnvironmentVariableW(L"HELPER_PIPE_NAME", L"");
  EXPECT_EQ(environment_variable("HELPER_PIPE_NAME"), "");
  EXPECT_EQ(pipe_name(), "");

  SetEnvironmentVariableW(L"HELPER_PIPE_NAME", L"\\\\.\\pipe\\caf\u00e9Dev");
  // The literal is split because "D" is a hex digit and would otherwise be read as part of the
  // \xA9 escape.
  EXPECT_EQ(pipe_name(), "\\\\.\\pipe\\caf\xC3\xA9" "Dev");
  EXPECT_TRUE(is_development_variant());

  // 0xD800 is a high surrogate without its partner, so the text has no valid UTF-8 form. The whole
  // value counts as absent, and its "Dev" does not make a development variant.
  const wchar_t unpaired[] = {L'D', L'e', L'v', 0xD800, 0};
  SetEnvironmentVariableW(L"HELPER_PIPE_NAME", unpaired);
  EXPECT_EQ(environment_variable("HELPER_PIPE_NAME"), std::nullopt);
  EXPECT_EQ(pipe_name(), R"(\\.\pipe\Trembit.Helper)");
  EXPECT_FALSE(is_development_variant());
}

TEST_F(ConfigFromEnvironment, LongValueIsReadWhole) {
  // Far longer than a MAX_PATH buffer, so a read into such a buffer would fail or lose the end.
  std::wstring long_value(5000, L'x');
  SetEnvironmentVariableW(L"HELPER_SERVICE_NAME", long_value.c_str());
  EXPECT_EQ(service_name(), std::string(5000, 'x'));
}

TEST_F(ConfigFromEnvironment, ServiceNameFallsBackToTheDefault) {
  // With the variable absent and no "Dev" in the executable's stem, the default remains.
  EXPECT_EQ(service_name(), "TrembitHelperService");
  SetEnvironmentVariableW(L"HELPER_SERVICE_NAME", L"OtherDev");
  EXPECT_EQ(service_name(), "OtherDev");
  EXPECT_TRUE(is_development_variant());
}

TEST_F(ConfigFromEnvironment, LoadingTheKeyRemovesTheVariable) {
  SetEnvironmentVariableW(L"HELPER_AUTH_KEY", L"00Ff0000000000000000000000000000");
  load_auth_key();
  EXPECT_EQ(auth_key_slot().copy(), (std::vector<std::uint8_t>{0x00, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // For an existing variable this call returns the size needed, at least 1 for the terminator even
  // when empty, so 0 points to absence. The last error confirms it and must be read before another
  // system call changes it.
  EXPECT_EQ(GetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // The log is shared by the process and may hold earlier lines, so only the newest is compared.
  EXPECT_EQ(activity_log().copy().back(), "Auth key initialized");

  SetEnvironmentVariableW(L"HELPER_AUTH_KEY", L"abc");
  load_auth_key();
  // The variable is removed even when its value is refused.
  EXPECT_EQ(GetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr, 0), 0u);
  EXPECT_EQ(activity_log().copy().back(), "HELPER_AUTH_KEY is invalid hex: Odd number of digits");

  // A value that is not valid Unicode counts as not set, but is removed all
  // the same so that the core does not inherit it.
  const wchar_t unpaired[] = {L'0', L'0', 0xDC00, 0};
  SetEnvironmentVariableW(L"HELPER_AUTH_KEY", unpaired);
  load_auth_key();
  EXPECT_EQ(activity_log().copy().back(), "HELPER_AUTH_KEY not set, helper requests will fail auth");
  EXPECT_EQ(GetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr, 0), 0u);
  // The key from the first load has survived both failed loads, because a refusal leaves the slot
  // untouched.
  EXPECT_EQ(auth_key_slot().copy(), (std::vector<std::uint8_t>{0x00, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace trembit::helper::config
