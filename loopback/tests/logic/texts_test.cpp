// The loopback manager's texts: the Win32 suffix, the binding's and the SID
// messages, the command line's lines and the window's status texts, among
// them the messages of an ended Apply made from its read-back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logic/apply_plan.h"
#include "logic/texts.h"

namespace trembit::loopback {
namespace {

// The suffix opens with its own space, so it can be joined to the end of a message as it stands.
// Code 0 gives an empty suffix even when a system text is supplied, and a missing text becomes
// "unknown error" after the code, which is printed as an unsigned number.
TEST(Win32Suffix, FormatsCodeAndTrimmedSystemText) {
  struct Case {
    std::uint32_t code;
    std::optional<std::wstring_view> system_text;
    std::wstring_view expected;
  };
  const Case cases[] = {
      {.code = 5, .system_text = L"Access denied.\r\n", .expected = L" (Win32 error 5: Access denied.)"},
      {.code = 126,
       .system_text = L"Module not found. \r\n \n\r",
       .expected = L" (Win32 error 126: Module not found.)"},
      {.code = 1337, .system_text = L"Invalid SID.", .expected = L" (Win32 error 1337: Invalid SID.)"},
      {.code = 4294967295u, .system_text = std::nullopt, .expected = L" (Win32 error 4294967295: unknown error)"},
      {.code = 0, .system_text = L"The operation completed successfully.\r\n", .expected = L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWin32Suffix(c.code, c.system_text), c.expected) << c.code;
  }
  // Trimming eats spaces, carriage returns and line feeds in any mix from the end, so a text made
  // of nothing else becomes empty.
  EXPECT_EQ(TrimTrailingBreaks(L"\r\n \r"), L"");
  // A tab stops the trimming: the line feed goes, the tab before it stays, and so does the leading
  // space.
  EXPECT_EQ(TrimTrailingBreaks(L" lead\tstays\t\n"), L" lead\tstays\t");
}

TEST(Messages, BindingAndSidTexts) {
  // With an empty suffix the full stop must follow the DLL name directly, without a stray space.
  EXPECT_EQ(LoadFailedMessage(L""),
            L"Required Windows Network Isolation API is unavailable: could not load "
            L"FirewallAPI.dll.");
  EXPECT_EQ(NotExportedMessage(L"NetworkIsolationSetAppContainerConfig"),
            L"Required Windows Network Isolation API is unavailable: "
            L"NetworkIsolationSetAppContainerConfig was not exported by FirewallAPI.dll.");
  // The suffix is passed in ready-made, and its leading space is the one that separates it from
  // "string".
  EXPECT_EQ(SidStringRejected(L"bogus", L" (Win32 error 1337: Invalid SID.)"),
            L"\"bogus\" is not a valid SID string (Win32 error 1337: Invalid SID.)");
  EXPECT_EQ(SidParsedInvalid(L"S-1-0"), L"\"S-1-0\" parsed but is not a valid SID");
  EXPECT_EQ(UnknownArgumentLine(L"--ENABLE"), L"Error: unknown argument \"--ENABLE\".");
  EXPECT_EQ(MissingSidLine(L"--disable"), L"Error: --disable requires a SID argument.");
  EXPECT_EQ(ListSummary(3, 5), L"3 AppContainer(s); 5 exempt.");
  EXPECT_EQ(AppliedSummary(0), L"Applied 0 exemption(s).");
  EXPECT_EQ(RefusedSummary(2, {L"Weather", L"S-1-15-2-5"}),
            L"Applied 2 exemption(s); Windows refused: Weather, S-1-15-2-5.");
}

// The messages of an Apply that stood say what the read-back found, never
// what the writes meant to leave.
TEST(Messages, StandingApplyFromTheReadBack) {
  const std::wstring refused = L"Windows refused the loopback exemption of these AppContainers:\n\nWeather\n\n";
  // Setting only the error text is enough here: a read-back that was not measured is reported as
  // unreadable, and no count of applied exemptions is given.
  ApplyReadBack found;
  found.read_error = L"failed to read (Win32 error 5: Access denied.)";
  EXPECT_EQ(RefusedMessage({L"Weather"}, found),
            refused + L"The exemptions could not be read back: failed to read (Win32 error 5: Access denied.)");
  // The first list is what the system holds now, the second what Apply wrote. They differ only in
  // order, which does not count as a difference.
  found = MeasureReadBack({L"S-1-15-2-1", L"S-1-15-2-2"}, {L"S-1-15-2-2", L"S-1-15-2-1"});
  EXPECT_EQ(RefusedMessage({L"Weather"}, found),
            refused + L"Applied 2 exemption(s). The other checked AppContainers are exempt.");
  // Written {1, 2}; the system holds 1 and 3 (2 was removed elsewhere meanwhile).
  found = MeasureReadBack({L"S-1-15-2-1", L"S-1-15-2-3"}, {L"S-1-15-2-1", L"S-1-15-2-2"});
  // The two numbers count different things. Of the two SIDs written only S-1-15-2-1 is still held,
  // so 1 is applied, while 2 is the size of the whole configuration, with the foreign S-1-15-2-3
  // in it.
  EXPECT_EQ(RefusedMessage({L"Weather"}, found),
            refused + L"Applied 1 exemption(s). The exemptions now differ from those Apply wrote: 2 are configured.");
  EXPECT_EQ(RefusedSummary(found.held, {L"Weather", L"S-1-15-2-5"}),
            L"Applied 1 exemption(s); Windows refused: Weather, S-1-15-2-5.");
  EXPECT_EQ(WrittenButDiffers(found),
            L"Applied 1 exemption(s). The exemptions now differ from those Apply wrote: 2 are configured.");
  // One name takes the singular ("is exempt", "keeps it", "Uncheck it"), several take the plural
  // in the same places.
  EXPECT_EQ(KeptRefusedMessage({L"Weather"}),
            L"Windows refuses the loopback exemption of Weather, which is exempt now, so no list that keeps it can be "
            L"written. Uncheck it and press Apply again.");
  EXPECT_EQ(KeptRefusedMessage({L"Weather", L"S-1-15-2-5"}),
            L"Windows refuses the loopback exemption of Weather, S-1-15-2-5, which are exempt now, so no list that "
            L"keeps them can be written. Uncheck them and press Apply again.");
}

TEST(Messages, ApplyEndings) {
  EXPECT_EQ(ApplyingStatus(3, 256), L"Applying: write 3 of at most 256");
  EXPECT_EQ(ApplyInterrupted(L"std::bad_alloc"), L"Apply stopped on an unexpected error: std::bad_alloc.");
  EXPECT_EQ(ApplyInterrupted(L""), L"Apply stopped on an unexpected error.");
  EXPECT_EQ(ApplyNotStarted(L"resource unavailable"),
            L"Apply could not start: resource unavailable. Nothing was written.");
  EXPECT_EQ(WriteBoundReached(256, {L"A", L"B"}),
            L"Windows refused the list, and the search for the AppContainers it refuses stopped at its limit of 256 "
            L"writes. Not tried: A, B.");
  // Twelve names pass the limit of ten that are spelled out, so the remaining 12 - 10 = 2 are only
  // counted.
  const std::vector<std::wstring> many(12, L"X");
  EXPECT_TRUE(WriteBoundReached(256, many).ends_with(L"Not tried: X, X, X, X, X, X, X, X, X, X and 2 more."));
  // The second argument is the restore's error, empty when there is none to report. The read-back
  // is compared here with the list before Apply, not with what was written.
  EXPECT_EQ(FailedApplyMessage(L"failed.", L"", MeasureReadBack({L"a", L"b", L"c"}, {L"c", L"b", L"a"})),
            L"failed. The exemptions are as they were before Apply.");
  // A failed restore is told first, then what the read-back found: two SIDs where there was one.
  EXPECT_EQ(FailedApplyMessage(L"failed.", L"denied.", MeasureReadBack({L"a", L"b"}, {L"a"})),
            L"failed. Restoring the earlier exemptions failed: denied. The exemptions now differ from those before "
            L"Apply: 2 are configured.");
  // Without a read-back the message makes no statement on whether the earlier exemptions are in
  // place.
  EXPECT_EQ(FailedApplyMessage(L"failed.", L"", {.read = false, .read_error = L"unreadable"}),
            L"failed. The exemptions could not be read back: unreadable");
}

}  // namespace
}  // namespace trembit::loopback
