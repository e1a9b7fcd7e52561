/*
 * Checks the naming and key rules on values passed in directly, so neither the environment nor the
 * real executable matters. Tables cover executable stems, service and pipe names, the development
 * variant and the outcome of loading a key. The key tests pair a slot with a log, since loading
 * reports its result through both.
 */
#include "base/config_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trembit::helper::config {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::nullopt;

// Both slash kinds separate components, and only the last extension goes: "archive.tar.gz" gives
// "archive.tar". A leading dot starts no extension, so ".profile" stays whole, and a path without
// a last component gives no stem.
TEST(ExecutableStem, FollowsTheLastComponentAndItsLastDot) {
  const struct {
    const char* path;
    std::optional<std::string> stem;
  } cases[] = {
      {R"(C:\Program Files\Trembit\helper.exe)", "helper"},
      {"C:/dir/TrembitHelperServiceDev.exe", "TrembitHelperServiceDev"},
      {R"(C:\dir\archive.tar.gz)", "archive.tar"},
      {R"(C:\dir\noext)", "noext"},
      {R"(C:\dir\.profile)", ".profile"},
      {R"(C:\dir\..)", ".."},
      {R"(C:\dir\name.)", "name"},
      {"helper.exe", "helper"},
      {R"(C:\dir\)", nullopt},
      {"", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecutableStem(c.path), c.stem) << c.path;
}

// The service variable wins, then a stem containing "Dev", then the default. The variant looks at
// both variables and the stem independently, so "Custom" with helperDev.exe is still a development
// variant. An empty variable counts as set and does not fall back.
TEST(NamingRules, ServiceNamePipeNameAndDevelopmentVariant) {
  const struct {
    const char* name;
    NamingInputs inputs;
    std::string service;
    std::string pipe;
    bool development;
  } cases[] = {
      {"defaults",
       {nullopt, nullopt, R"(C:\x\helper.exe)"},
       "TrembitHelperService",
       R"(\\.\pipe\Trembit.Helper)",
       false},
      {"Dev stem names the service",
       {nullopt, nullopt, R"(C:\x\helperDev.exe)"},
       "helperDev",
       R"(\\.\pipe\Trembit.Helper)",
       true},
      {"lower-case dev is not Dev",
       {nullopt, nullopt, R"(C:\x\helper-dev.exe)"},
       "TrembitHelperService",
       R"(\\.\pipe\Trembit.Helper)",
       false},
      {"variable overrides a Dev stem",
       {"Custom", nullopt, R"(C:\x\helperDev.exe)"},
       "Custom",
       R"(\\.\pipe\Trembit.Helper)",
       true},
      {"Dev in the service variable",
       {"MyDevService", nullopt, R"(C:\x\helper.exe)"},
       "MyDevService",
       R"(\\.\pipe\Trembit.Helper)",
       true},
      {"Dev in the pipe variable only",
       {nullopt, R"(\\.\pipe\Trembit.Dev)", R"(C:\x\helper.exe)"},
       "TrembitHelperService",
       R"(\\.\pipe\Trembit.Dev)",
       true},
      {"empty values are values", {"", "", R"(C:\x\helperDev.exe)"}, "", "", true},
      {"unknown executable", {nullopt, nullopt, nullopt}, "TrembitHelperService", R"(\\.\pipe\Trembit.Helper)", false},
      {"Dev only in a folder name",
       {nullopt, nullopt, R"(C:\Dev\helper.exe)"},
       "TrembitHelperService",
       R"(\\.\pipe\Trembit.Helper)",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceName(c.inputs), c.service) << c.name;
    // The pipe name depends on its variable alone; a Dev executable keeps the default pipe.
    EXPECT_EQ(PipeName(c.inputs.pipe_name_variable), c.pipe) << c.name;
    EXPECT_EQ(IsDevelopmentVariant(c.inputs), c.development) << c.name;
  }
}

// Two hex digits make a byte, so the minimum of 16 bytes needs 32 digits: 30 digits give 15 bytes
// and are refused, while 4 plus 28 digits just pass. Positions in the invalid-character message
// count from zero, which puts the 'x' of "abxd" at 2.
TEST(LoadAuthKey, StoresOrRefusesAndLogsOneLine) {
  const struct {
    std::optional<std::string> variable;
    std::optional<Bytes> stored;
    std::string line;
  } cases[] = {
      {nullopt, nullopt, "HELPER_AUTH_KEY not set, helper requests will fail auth"},
      {"", nullopt, "HELPER_AUTH_KEY is too short: 0 bytes, at least 16 are needed; helper requests will fail auth"},
      {"0aFf", nullopt,
       "HELPER_AUTH_KEY is too short: 2 bytes, at least 16 are needed; helper requests will fail auth"},
      {std::string(30, 'a'), nullopt,
       "HELPER_AUTH_KEY is too short: 15 bytes, at least 16 are needed; helper requests will fail auth"},
      {"0aFf" + std::string(28, '0'), Bytes{0x0a, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "Auth key initialized"},
      {"abc", nullopt, "HELPER_AUTH_KEY is invalid hex: Odd number of digits"},
      {"abxd", nullopt, "HELPER_AUTH_KEY is invalid hex: Invalid character 'x' at position 2"},
  };
  for (const auto& c : cases) {
    // A fresh slot and log for each case keep an accepted key from hiding a later refusal.
    AuthKeySlot slot;
    ActivityLog log;
    LoadAuthKey(c.variable, slot, log);
    EXPECT_EQ(slot.Copy(), c.stored);
    // Comparing the whole log also proves that no second line was written.
    EXPECT_EQ(log.Copy(), std::vector<std::string>{c.line});
  }
}

TEST(LoadAuthKey, InvalidKeyLeavesAnEarlierKeyInPlace) {
  AuthKeySlot slot;
  ActivityLog log;
  // Storing directly skips the length check, which belongs to loading, so two bytes suffice here.
  slot.Store({1, 2});
  // The even length gets past the odd-digit case, so the characters themselves are what is
  // refused.
  LoadAuthKey("zz", slot, log);
  EXPECT_EQ(slot.Copy(), (Bytes{1, 2}));
}

}  // namespace
}  // namespace trembit::helper::config
