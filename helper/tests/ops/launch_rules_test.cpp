#include "ops/launch_rules.h"

#include <gtest/gtest.h>

namespace trembit::helper::ops {
namespace {

TEST(QuoteArgument, FollowsTheWindowsArgumentRules) {
  const struct {
    const wchar_t* arg;
    const wchar_t* quoted;
  } cases[] = {
      {L"hello", L"hello"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"one \"two\" three", L"\"one \\\"two\\\" three\""},
      {L"x\\\"y", L"x\\\\\\\"y"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"C:\\dir with\\", L"\"C:\\dir with\\\\\""},
      {L"a\\\\b c", L"\"a\\\\b c\""},
      {L"\"", L"\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

TEST(CoreCommandLine, QuotesTheCanonicalPathAsIsAndAppendsTheArgument) {
  EXPECT_EQ(core_command_line(L"\\\\?\\C:\\Apps\\core.exe", L""), L"\"\\\\?\\C:\\Apps\\core.exe\" \"\"");
  EXPECT_EQ(core_command_line(L"\\\\?\\C:\\A b\\core.exe", L"--x"), L"\"\\\\?\\C:\\A b\\core.exe\" --x");
}

int compare_ascii_ignoring_case(std::wstring_view a, std::wstring_view b) {
  auto upper = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : c; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> entries;
  EXPECT_TRUE(block.size() >= 2 && block.ends_with(std::wstring(2, L'\0')));
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    std::size_t end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

TEST(EnvironmentBlock, AddsSafePathsReplacingAnyCaseAndSortsByName) {
  const std::vector<std::wstring> helper_env = {
      L"Path=C:\\Windows", L"=C:=C:\\dir", L"safe_paths=old", L"ALPHA=1", L"SAFE_PATHSX=keep", L"zeta=2"};
  EXPECT_EQ(entries_of(environment_block(helper_env, L"C:\\Users\\me", compare_ascii_ignoring_case)),
            (std::vector<std::wstring>{L"=C:=C:\\dir", L"ALPHA=1", L"Path=C:\\Windows",
                                       L"SAFE_PATHS=C:\\Users\\me", L"SAFE_PATHSX=keep", L"zeta=2"}));
  // An empty home directory still defines the variable.
  EXPECT_EQ(entries_of(environment_block({}, L"", compare_ascii_ignoring_case)),
            std::vector<std::wstring>{L"SAFE_PATHS="});
}

TEST(ExitStatus, DecimalOrHexadecimalWhenTheHighBitIsSet) {
  EXPECT_EQ(exit_status_text(3), "exit code: 3");
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(0x7FFFFFFF), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(3221225477u), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace trembit::helper::ops
