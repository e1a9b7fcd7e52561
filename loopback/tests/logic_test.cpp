// The portable rules of the loopback manager: texts, command selection, the
// write plans of adding and removing, status lines, the search for refused
// list members and the window layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/command.h"
#include "logic/exemptions.h"
#include "logic/layout.h"
#include "logic/refusal_search.h"
#include "logic/texts.h"

namespace trembit::loopback {
namespace {

TEST(Win32Suffix, FormatsCodeAndTrimmedSystemText) {
  struct Case {
    std::uint32_t code;
    std::optional<std::wstring_view> system_text;
    std::wstring_view expected;
  };
  const Case cases[] = {
      {5, L"Access denied.\r\n", L" (Win32 error 5: Access denied.)"},
      {126, L"Module not found. \r\n \n\r", L" (Win32 error 126: Module not found.)"},
      {1337, L"Invalid SID.", L" (Win32 error 1337: Invalid SID.)"},
      {4294967295u, std::nullopt, L" (Win32 error 4294967295: unknown error)"},
      {0, L"The operation completed successfully.\r\n", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWin32Suffix(c.code, c.system_text), c.expected) << c.code;
  }
  EXPECT_EQ(TrimTrailingBreaks(L"\r\n \r"), L"");
  EXPECT_EQ(TrimTrailingBreaks(L" lead\tstays\t\n"), L" lead\tstays\t");
}

TEST(Messages, BindingAndSidTexts) {
  EXPECT_EQ(LoadFailedMessage(L""),
            L"Required Windows Network Isolation API is unavailable: could not load "
            L"FirewallAPI.dll.");
  EXPECT_EQ(NotExportedMessage(L"NetworkIsolationSetAppContainerConfig"),
            L"Required Windows Network Isolation API is unavailable: "
            L"NetworkIsolationSetAppContainerConfig was not exported by FirewallAPI.dll.");
  EXPECT_EQ(SidStringRejected(L"bogus", L" (Win32 error 1337: Invalid SID.)"),
            L"\"bogus\" is not a valid SID string (Win32 error 1337: Invalid SID.)");
  EXPECT_EQ(SidParsedInvalid(L"S-1-0"), L"\"S-1-0\" parsed but is not a valid SID");
  EXPECT_EQ(UnknownArgumentLine(L"--ENABLE"), L"Error: unknown argument \"--ENABLE\".");
  EXPECT_EQ(MissingSidLine(L"--disable"), L"Error: --disable requires a SID argument.");
  EXPECT_EQ(ListSummary(3, 5), L"3 AppContainer(s); 5 exempt.");
  EXPECT_EQ(AppliedSummary(0), L"Applied 0 exemption(s).");
  EXPECT_EQ(RefusedSummary(2, {L"Weather", L"S-1-15-2-5"}),
            L"Applied 2 exemption(s); Windows refused: Weather, S-1-15-2-5.");
  EXPECT_EQ(RefusedMessage(0, {L"Weather"}),
            L"Windows refused the loopback exemption of these AppContainers:\n\nWeather\n\n"
            L"Applied 0 exemption(s). The other checked AppContainers are exempt.");
}

TEST(Messages, AccessErrorNeedsThirteenCharactersAndAKeyword) {
  const std::pair<std::wstring_view, bool> cases[] = {
      {kWriteAccessDenied, true},
      {L"access denied", true},          // exactly 13 characters
      {L"Administrator", true},          // exactly 13 characters
      {L"Access Denied here", false},    // case-sensitive
      {L"administrator rights", false},  // case-sensitive
      {L"failed to write the loopback exemption configuration (Win32 error 5: Access denied.)", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsAccessError(text), expected) << std::wstring(text);
}

TEST(ParseCommand, FirstArgumentSelectsExactly) {
  struct Case {
    std::vector<std::wstring_view> args;
    CommandKind kind;
    std::wstring_view argument;
  };
  const Case cases[] = {
      {{L"--help"}, CommandKind::kHelp, L""},
      {{L"-h", L"--status"}, CommandKind::kHelp, L""},
      {{L"/?"}, CommandKind::kHelp, L""},
      {{L"--status", L"junk"}, CommandKind::kStatus, L""},
      {{L"--enable", L"S-1-15-2-1", L"more"}, CommandKind::kEnable, L"S-1-15-2-1"},
      {{L"--disable", L""}, CommandKind::kDisable, L""},
      {{L"--enable"}, CommandKind::kMissingSid, L"--enable"},
      {{L"--disable"}, CommandKind::kMissingSid, L"--disable"},
      {{L"--ENABLE", L"S-1-15-2-1"}, CommandKind::kUnknown, L"--ENABLE"},
      {{L"--Status"}, CommandKind::kUnknown, L"--Status"},
      {{L"-H"}, CommandKind::kUnknown, L"-H"},
      {{L""}, CommandKind::kUnknown, L""},
      {{L"S-1-15-2-1", L"--enable"}, CommandKind::kUnknown, L"S-1-15-2-1"},
  };
  for (const auto& c : cases) {
    const Command command = ParseCommand(c.args);
    EXPECT_EQ(command.kind, c.kind) << std::wstring(c.args.front());
    EXPECT_EQ(command.argument, c.argument) << std::wstring(c.args.front());
  }
}

// Pairs as the configuration holds them: nullopt stands for a null, invalid
// or unconvertible SID.
const ConfiguredPairs kPairs = {L"S-1-15-2-1", std::nullopt, L"S-1-15-2-3", L"S-1-15-2-1"};

TEST(WritePlans, AddingKeepsEveryPairAndAppendsTarget) {
  const auto plan = PlanAddition(kPairs, L"S-1-15-2-9");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_pairs, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(plan->append_target);

  EXPECT_FALSE(PlanAddition(kPairs, L"S-1-15-2-3")) << "already configured: no write";
  const auto into_empty = PlanAddition({}, L"S-1-15-2-9");
  ASSERT_TRUE(into_empty);
  EXPECT_TRUE(into_empty->kept_pairs.empty());
}

TEST(WritePlans, RemovingDropsTargetEverywhereAndUnusablePairs) {
  const auto plan = PlanRemoval(kPairs, L"S-1-15-2-1");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_pairs, (std::vector<std::size_t>{2}));
  EXPECT_FALSE(plan->append_target);

  const auto last = PlanRemoval({L"S-1-15-2-3"}, L"S-1-15-2-3");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->kept_pairs.empty()) << "removing the last SID writes an empty list";

  EXPECT_FALSE(PlanRemoval(kPairs, L"S-1-15-2-9")) << "not configured: no write";
  EXPECT_FALSE(PlanRemoval({}, L"S-1-15-2-1"));
  EXPECT_FALSE(PlanRemoval(kPairs, L"s-1-15-2-3")) << "comparison is case-sensitive";
}

TEST(StatusLines, NamesFromFirstMatchingEntry) {
  const std::vector<AppContainerEntry> entries = {
      {L"Display", L"pkg.one", L"S-1-15-2-1"},
      {L"", L"pkg.two", L"S-1-15-2-2"},
      {L"", L"", L"S-1-15-2-3"},
      {L"Second", L"pkg.dup", L"S-1-15-2-1"},
  };
  const std::vector<std::wstring> configured = {L"S-1-15-2-3", L"S-1-15-2-2", L"S-1-15-2-9", L"S-1-15-2-1"};
  EXPECT_EQ(StatusLines(configured, &entries),
            (std::vector<std::wstring>{L"S-1-15-2-3", L"S-1-15-2-2\tpkg.two", L"S-1-15-2-9", L"S-1-15-2-1\tDisplay"}));
  EXPECT_EQ(StatusLines(configured, nullptr), configured) << "no enumeration: SIDs alone";
}

// A system that refuses every write holding a member for which `refuses`
// says so, and records each write it was asked for.
struct FakeSystem {
  std::function<bool(const std::vector<std::size_t>&)> refuses;
  std::size_t fail_on_write = 0;  // 1-based write that fails with access denied; 0: none
  std::vector<std::vector<std::size_t>> writes = {};

  std::uint32_t operator()(const std::vector<std::size_t>& members) {
    writes.push_back(members);
    if (writes.size() == fail_on_write) return 5;
    return refuses(members) ? kErrorInvalidParameter : 0;
  }
};

std::function<bool(const std::vector<std::size_t>&)> RefusesAnyOf(std::vector<std::size_t> bad) {
  return [bad = std::move(bad)](const std::vector<std::size_t>& members) {
    for (std::size_t m : members) {
      for (std::size_t b : bad) {
        if (m == b) return true;
      }
    }
    return false;
  };
}

using Members = std::vector<std::size_t>;

TEST(RefusalSearch, WritesEverythingTheSystemAccepts) {
  struct Case {
    std::size_t count;
    Members refused;
    Members written;
    std::size_t writes;
  };
  const Case cases[] = {
      {0, {}, {}, 1},
      {4, {}, {0, 1, 2, 3}, 1},  // accepted at once: one write
      {4, {2}, {0, 1, 3}, 6},    // the worked example of the header
      {5, {0, 4}, {1, 2, 3}, 10},
      {8, {5}, {0, 1, 2, 3, 4, 6, 7}, 8},
      {1, {0}, {}, 2},  // the largest accepted list is empty
      {3, {0, 1, 2}, {}, 6},
  };
  for (const auto& c : cases) {
    FakeSystem system{RefusesAnyOf(c.refused)};
    const RefusalSearchResult result = WriteSkippingRefused(c.count, std::ref(system));
    EXPECT_EQ(result.code, 0u) << c.count;
    EXPECT_EQ(result.refused, c.refused) << c.count;
    EXPECT_EQ(result.written, c.written) << c.count;
    EXPECT_EQ(system.writes.size(), c.writes) << c.count;
    EXPECT_EQ(system.writes.back(), c.written) << "the accepted list is written last";
  }
  FakeSystem example{RefusesAnyOf({2})};
  WriteSkippingRefused(4, std::ref(example));
  EXPECT_EQ(example.writes, (std::vector<Members>{{0, 1, 2, 3}, {0, 1}, {2, 3}, {2}, {3}, {0, 1, 3}}));
}

TEST(RefusalSearch, OtherFailuresEndTheSearch) {
  struct Case {
    const char* what;
    FakeSystem system;
    std::uint32_t code;
    Members refused;
    std::size_t writes;
  };
  // Refused only when 1 and 2 are written together: every part passes.
  const auto pair_refused = [](const Members& m) {
    return std::find(m.begin(), m.end(), 1) != m.end() && std::find(m.begin(), m.end(), 2) != m.end();
  };
  // 2 refused alone, and 0 with 3: the final write of {0,1,3} is refused too.
  const auto final_refused = [](const Members& m) {
    const auto has = [&](std::size_t x) { return std::find(m.begin(), m.end(), x) != m.end(); };
    return has(2) || (has(0) && has(3));
  };
  Case cases[] = {
      {"first write denied", {RefusesAnyOf({2}), 1}, 5, {}, 1},
      {"denied during the search", {RefusesAnyOf({2}), 3}, 5, {}, 3},
      {"refused only in combination", {pair_refused}, kErrorInvalidParameter, {}, 3},
      {"accepted list refused", {final_refused}, kErrorInvalidParameter, {2}, 6},
  };
  for (auto& c : cases) {
    const RefusalSearchResult result = WriteSkippingRefused(4, std::ref(c.system));
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_TRUE(result.written.empty()) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    EXPECT_EQ(c.system.writes.size(), c.writes) << c.what;
  }
}

TEST(Layout, FollowsClientSize) {
  struct Case {
    int width, height;
    ControlRect list;
    int button_y;
    ControlRect status;
  };
  const Case cases[] = {
      {744, 481, {10, 10, 724, 399}, 419, {10, 454, 724, 22}},
      {20, 82, {10, 10, 0, 0}, 20, {10, 55, 0, 22}},
      {15, 50, {10, 10, 0, 0}, 20, {10, 55, 0, 22}},
      {0, 0, {10, 10, 0, 0}, 20, {10, 55, 0, 22}},
  };
  for (const auto& c : cases) {
    const WindowLayout layout = ComputeLayout(c.width, c.height);
    EXPECT_EQ(layout.list, c.list) << c.width << "x" << c.height;
    EXPECT_EQ(layout.status, c.status) << c.width << "x" << c.height;
    for (int i = 0; i < 4; ++i) {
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
