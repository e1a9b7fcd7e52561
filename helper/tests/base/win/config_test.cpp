// The configuration read from this test process's own environment and
// executable (helper_base_win_tests.exe: no "Dev" in its name).
#include <windows.h>

#include <gtest/gtest.h>

#include "base/activity_log.h"
#include "base/auth_key_slot.h"
#include "base/config.h"

namespace trembit::helper::config {
namespace {

class ConfigFromEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* name : {L"HELPER_SERVICE_NAME", L"HELPER_PIPE_NAME", L"HELPER_AUTH_KEY"}) {
      // A null value deletes the variable. The environment belongs to the whole process, so
      // without this a test would see what an earlier one had set.
      SetEnvironmentVariableW(name, nullptr);
    }
  }
};

TEST_F(ConfigFromEnvironment, AbsentEmptyAndNonUnicodeValues) {
  EXPECT_EQ(EnvironmentVariable("HELPER_PIPE_NAME"), std::nullopt);
  EXPECT_EQ(PipeName(), R"(\\.\pipe\Trembit.Helper)");

  // An empty value is still a set one: it comes back as "" and replaces the default pipe name,
  // unlike the deleted variable above.
  SetEnvironmentVariableW(L"HELPER_PIPE_NAME", L"");
  EXPECT_EQ(EnvironmentVariable("HELPER_PIPE_NAME"), "");
  EXPECT_EQ(PipeName(), "");

  SetEnvironmentVariableW(L"HELPER_PIPE_NAME", L"\\\\.\\pipe\\caf\u00e9Dev");
  // The literal is split because "D" is a hex digit and would otherwise be read as part of the
  // \xA9 escape.
  EXPECT_EQ(PipeName(),
            "\\\\.\\pipe\\caf\xC3\xA9"
            "Dev");
  EXPECT_TRUE(IsDevelopmentVariant());

  // 0xD800 is a high surrogate with no low one after it, so the value has no UTF-8 form. It counts
  // as absent, which brings back the default name.
  const wchar_t unpaired[] = {L'D', L'e', L'v', 0xD800, 0};
  SetEnvironmentVariableW(L"HELPER_PIPE_NAME", unpaired);
  EXPECT_EQ(EnvironmentVariable("HELPER_PIPE_NAME"), std::nullopt);
  EXPECT_EQ(PipeName(), R"(\\.\pipe\Trembit.Helper)");
  // False again after the true above, so the answer follows the current environment and is not
  // kept from the first call.
  EXPECT_FALSE(IsDevelopmentVariant());
}

TEST_F(ConfigFromEnvironment, LongValueIsReadWhole) {
  // Long enough to show up a read that cuts the value at a small fixed buffer.
  std::wstring long_value(5000, L'x');
  SetEnvironmentVariableW(L"HELPER_SERVICE_NAME", long_value.c_str());
  EXPECT_EQ(ServiceName(), std::string(5000, 'x'));
}

TEST_F(ConfigFromEnvironment, ServiceNameFallsBackToTheDefault) {
  EXPECT_EQ(ServiceName(), "TrembitHelperService");
  SetEnvironmentVariableW(L"HELPER_SERVICE_NAME", L"OtherDev");
  EXPECT_EQ(ServiceName(), "OtherDev");
  EXPECT_TRUE(IsDevelopmentVariant());
}

// The three loads build on each other: the key slot keeps its content between them, and the last
// check relies on the first load's key.
TEST_F(ConfigFromEnvironment, LoadingTheKeyRemovesTheVariable) {
  SetEnvironmentVariableW(L"HELPER_AUTH_KEY", L"00Ff0000000000000000000000000000");
  LoadAuthKey();
  EXPECT_EQ(GetAuthKeySlot().Copy(), (std::vector<std::uint8_t>{0x00, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Without a buffer the call returns the size needed, terminator included, so even an empty value
  // would give 1. Zero means failure, and the error code, read before any other API call, shows
  // that the variable is gone.
  EXPECT_EQ(GetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_EQ(GetActivityLog().Copy().back(), "Auth key initialized");

  SetEnvironmentVariableW(L"HELPER_AUTH_KEY", L"abc");
  LoadAuthKey();
  EXPECT_EQ(GetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr, 0), 0u);
  EXPECT_EQ(GetActivityLog().Copy().back(), "HELPER_AUTH_KEY is invalid hex: Odd number of digits");

  // A value that is not valid Unicode counts as not set, but is removed all
  // the same so that the core does not inherit it.
  const wchar_t unpaired[] = {L'0', L'0', 0xDC00, 0};
  SetEnvironmentVariableW(L"HELPER_AUTH_KEY", unpaired);
  LoadAuthKey();
  EXPECT_EQ(GetActivityLog().Copy().back(), "HELPER_AUTH_KEY not set, helper requests will fail auth");
  EXPECT_EQ(GetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr, 0), 0u);
  // Neither failed load touched the slot: it still holds the 16 bytes decoded from the first
  // value's 32 digits.
  EXPECT_EQ(GetAuthKeySlot().Copy(), (std::vector<std::uint8_t>{0x00, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace trembit::helper::config
