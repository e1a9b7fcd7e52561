// The portable rules of the loopback manager: texts, command selection, the
// write plans of adding and removing, status lines, the search for refused
// list members and the window layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/apply_plan.h"
#include "logic/command.h"
#include "logic/exemptions.h"
#include "logic/layout.h"
#include "logic/loopback_error.h"
#include "logic/refusal_search.h"
#include "logic/row_view.h"
#include "logic/texts.h"

namespace trembit::loopback {
namespace {

// Each row fixes one rule of the suffix: breaks and blanks at the end of the system text are cut,
// a text without them passes unchanged, the largest 32-bit code is not printed as a negative
// number, and success gives no suffix at all.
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
  // The two calls mark the limits of the trimming: it may use up the whole text, and it stops at
  // the first character from the end that is not a space, carriage return or line feed, here a
  // tab.
  EXPECT_EQ(TrimTrailingBreaks(L"\r\n \r"), L"");
  EXPECT_EQ(TrimTrailingBreaks(L" lead\tstays\t\n"), L" lead\tstays\t");
}

// These texts are compared whole, so a change of wording, quoting or punctuation in the message
// functions has to be made here too. Arguments are quoted back exactly as given, "--ENABLE" in its
// own case.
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
}

// The messages of an Apply that stood say what the read-back found, never
// what the writes meant to leave.
TEST(Messages, StandingApplyFromTheReadBack) {
  const std::wstring refused = L"Windows refused the loopback exemption of these AppContainers:\n\nWeather\n\n";
  // The read-back is used in three states: unread with an error, equal to what was written, and
  // different from it. Each one selects another closing sentence after the same list of refused
  // names.
  ApplyReadBack found;
  found.read_error = L"failed to read (Win32 error 5: Access denied.)";
  EXPECT_EQ(RefusedMessage({L"Weather"}, found),
            refused + L"The exemptions could not be read back: failed to read (Win32 error 5: Access denied.)");
  // Both SIDs are found again in swapped order, so held is 2 and the message may say that the
  // other checked AppContainers are exempt.
  found = MeasureReadBack({L"S-1-15-2-1", L"S-1-15-2-2"}, {L"S-1-15-2-2", L"S-1-15-2-1"});
  EXPECT_EQ(RefusedMessage({L"Weather"}, found),
            refused + L"Applied 2 exemption(s). The other checked AppContainers are exempt.");
  // Written {1, 2}; the system holds 1 and 3 (2 was removed elsewhere meanwhile).
  found = MeasureReadBack({L"S-1-15-2-1", L"S-1-15-2-3"}, {L"S-1-15-2-1", L"S-1-15-2-2"});
  EXPECT_EQ(RefusedMessage({L"Weather"}, found),
            refused + L"Applied 1 exemption(s). The exemptions now differ from those Apply wrote: 2 are configured.");
  // The summary takes its count from the read-back, here 1, and not from the length of the written
  // list, which was 2.
  EXPECT_EQ(RefusedSummary(found.held, {L"Weather", L"S-1-15-2-5"}),
            L"Applied 1 exemption(s); Windows refused: Weather, S-1-15-2-5.");
  EXPECT_EQ(WrittenButDiffers(found),
            L"Applied 1 exemption(s). The exemptions now differ from those Apply wrote: 2 are configured.");
  // This text serves the ending in which a member that has to be kept is itself refused. The way
  // out is to uncheck it, because each list that still contains it would be refused again.
  EXPECT_EQ(KeptRefusedMessage({L"Weather"}),
            L"Windows refuses the loopback exemption of Weather, which is exempt now, so no list that keeps it can be "
            L"written. Uncheck it and press Apply again.");
  EXPECT_EQ(KeptRefusedMessage({L"Weather", L"S-1-15-2-5"}),
            L"Windows refuses the loopback exemption of Weather, S-1-15-2-5, which are exempt now, so no list that "
            L"keeps them can be written. Uncheck them and press Apply again.");
}

// The match is on exact case, which decides the last row: its system text says "Access denied"
// with a capital A and so does not count, although the error behind it is code 5. The two shortest
// accepted texts have 13 characters, so a length check must let exactly 13 through.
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

// Only the first argument chooses the command, compared in exact case, and surplus arguments are
// ignored. A SID is missing only when no second argument exists: an empty one still gives kDisable
// with an empty argument. For kMissingSid and kUnknown the argument field carries the offending
// first argument, ready for the error line.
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
    // Taking front() for the failure text needs at least one argument in each row, so a case with
    // an empty argument list cannot be added without changing this.
    EXPECT_EQ(command.kind, c.kind) << std::wstring(c.args.front());
    EXPECT_EQ(command.argument, c.argument) << std::wstring(c.args.front());
  }
}

// Pairs as the configuration holds them: nullopt stands for a null, invalid
// or unconvertible SID.
const ConfiguredPairs kPairs = {L"S-1-15-2-1", std::nullopt, L"S-1-15-2-3", L"S-1-15-2-1"};

// A plan names the pairs to keep by their index in the configuration, not by SID text. That lets
// an addition carry over the entry at index 1, which has no text, and the duplicate at index 3.
TEST(WritePlans, AddingKeepsEveryPairAndAppendsTarget) {
  const auto plan = PlanAddition(kPairs, L"S-1-15-2-9");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_pairs, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(plan->append_target);

  // An empty result means that no write is needed, which differs from a plan that keeps nothing.
  EXPECT_FALSE(PlanAddition(kPairs, L"S-1-15-2-3")) << "already configured: no write";
  // Adding to an empty configuration still gives a plan, with no pairs to keep and the target as
  // its only content.
  const auto into_empty = PlanAddition({}, L"S-1-15-2-9");
  ASSERT_TRUE(into_empty);
  EXPECT_TRUE(into_empty->kept_pairs.empty());
}

// Removal is stricter than addition. Of the four pairs, 0 and 3 hold the target and 1 has no
// usable SID, so only index 2 is left. Dropping just the first match would leave the target exempt
// through its duplicate.
TEST(WritePlans, RemovingDropsTargetEverywhereAndUnusablePairs) {
  const auto plan = PlanRemoval(kPairs, L"S-1-15-2-1");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_pairs, (std::vector<std::size_t>{2}));
  EXPECT_FALSE(plan->append_target);

  // Here an empty kept_pairs is a real instruction to write an empty list, so callers must test
  // whether there is a plan, not whether it keeps something.
  const auto last = PlanRemoval({L"S-1-15-2-3"}, L"S-1-15-2-3");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->kept_pairs.empty()) << "removing the last SID writes an empty list";

  // The unusable pair at index 1 is no reason to write by itself: without a match for the target
  // there is no plan.
  EXPECT_FALSE(PlanRemoval(kPairs, L"S-1-15-2-9")) << "not configured: no write";
  EXPECT_FALSE(PlanRemoval({}, L"S-1-15-2-1"));
  EXPECT_FALSE(PlanRemoval(kPairs, L"s-1-15-2-3")) << "comparison is case-sensitive";
}

// Lines follow the order of the configured SIDs, not that of the enumeration. The name is the
// display name, or the container name when that is empty, and is set off by a tab. With neither,
// or with a SID that was not enumerated, the line is the bare SID without a tab. S-1-15-2-1 occurs
// twice among the entries and takes "Display" from the first.
TEST(StatusLines, NamesFromFirstMatchingEntry) {
  const std::vector<AppContainerEntry> entries = {
      {.display_name = L"Display", .container_name = L"pkg.one", .sid_text = L"S-1-15-2-1"},
      {.display_name = L"", .container_name = L"pkg.two", .sid_text = L"S-1-15-2-2"},
      {.display_name = L"", .container_name = L"", .sid_text = L"S-1-15-2-3"},
      {.display_name = L"Second", .container_name = L"pkg.dup", .sid_text = L"S-1-15-2-1"},
  };
  const std::vector<std::wstring> configured = {L"S-1-15-2-3", L"S-1-15-2-2", L"S-1-15-2-9", L"S-1-15-2-1"};
  EXPECT_EQ(StatusLines(configured, &entries),
            (std::vector<std::wstring>{L"S-1-15-2-3", L"S-1-15-2-2\tpkg.two", L"S-1-15-2-9", L"S-1-15-2-1\tDisplay"}));
  EXPECT_EQ(StatusLines(configured, nullptr), configured) << "no enumeration: SIDs alone";
}

// A system that refuses every write holding a member for which `refuses`
// says so, and records each write it was asked for; the restore of the
// configuration before Apply is recorded as the list {kRestore}, followed by
// the members it was to leave out.
constexpr std::size_t kRestore = static_cast<std::size_t>(-1);
using Members = std::vector<std::size_t>;

// The length of the recorded list doubles as the write counter, so the 1-based numbers below count
// from the creation of the object, restores included. Use a fresh object for each run, or the
// failure would strike at another write.
struct FakeSystem {
  std::function<bool(const Members&)> refuses;
  std::size_t fail_on_write = 0;  // 1-based write that fails with `fail_code`; 0: none
  std::uint32_t fail_code = 5;
  std::size_t throw_on_write = 0;  // 1-based write that throws std::bad_alloc before it reaches the system
  std::vector<Members> writes = {};

  // Both callbacks hold a pointer to this object and are meant for this call only. The indices
  // below count are the members, and kept names those that each write has to contain.
  ApplyResult Apply(std::size_t count, const Members& kept = {}) {
    return ApplyWithRefusalSearch(
        count, kept, [this](const Members& members) { return Write(members); },
        [this](const Members& left_out) { return Restore(left_out); });
  }

  // A restore is recorded like a write but succeeds whatever the failure settings say. The marker
  // comes first and the members left out follow, so {kRestore, 1} means that everything earlier
  // except member 1 was put back.
  std::uint32_t Restore(const Members& left_out) {
    writes.push_back({kRestore});
    writes.back().insert(writes.back().end(), left_out.begin(), left_out.end());
    return 0u;
  }

  std::uint32_t Write(const Members& members) {
    // This check comes before the write is recorded, hence the + 1: with throw_on_write = 3 it
    // fires when two writes are on record, and the third leaves no trace. The value 0 cannot
    // match, since the sum is at least 1.
    if (writes.size() + 1 == throw_on_write) throw std::bad_alloc();
    writes.push_back(members);
    // The write is already on record here, so the size is its own 1-based number. The planned
    // failure goes before the refusal rule, so a list that would be refused reports fail_code
    // instead.
    if (writes.size() == fail_on_write) return fail_code;
    // kErrorInvalidParameter is the one code that the search takes as a refusal and answers by
    // splitting the list. Other codes end the run.
    return refuses(members) ? kErrorInvalidParameter : 0;
  }
};

bool Holds(const Members& members, std::size_t member) {
  return std::find(members.begin(), members.end(), member) != members.end();
}

// The closure owns its copy of the list, so the returned function stays valid after the argument
// is gone. With an empty list nothing matches and every write is accepted.
std::function<bool(const Members&)> RefusesAnyOf(Members bad) {
  return [bad = std::move(bad)](const Members& members) {
    return std::any_of(bad.begin(), bad.end(), [&](std::size_t b) { return Holds(members, b); });
  };
}

// The counts follow from halving. For 4 members with 2 refused the writes are {0,1,2,3}, {0,1},
// {2,3}, {2}, {3} and at last {0,1,3}, six in all. A single member refused as the whole list is
// not tried again: only the empty list follows, so two writes. Kept members cost one more write,
// the one that tries them alone.
TEST(RefusalSearch, WritesEverythingTheSystemAccepts) {
  struct Case {
    std::size_t count;
    Members kept;
    Members refused;
    Members written;
    std::size_t writes;
  };
  const Case cases[] = {
      {.count = 0, .kept = {}, .refused = {}, .written = {}, .writes = 1},
      // Accepted at once: one write.
      {.count = 4, .kept = {}, .refused = {}, .written = {0, 1, 2, 3}, .writes = 1},
      // The worked example of the header.
      {.count = 4, .kept = {}, .refused = {2}, .written = {0, 1, 3}, .writes = 6},
      {.count = 5, .kept = {}, .refused = {0, 4}, .written = {1, 2, 3}, .writes = 10},
      {.count = 8, .kept = {}, .refused = {5}, .written = {0, 1, 2, 3, 4, 6, 7}, .writes = 8},
      // The largest accepted list is empty.
      {.count = 1, .kept = {}, .refused = {0}, .written = {}, .writes = 2},
      {.count = 3, .kept = {}, .refused = {0, 1, 2}, .written = {}, .writes = 6},
      // Kept members are written alone first, then not searched.
      {.count = 4, .kept = {0}, .refused = {2}, .written = {0, 1, 3}, .writes = 7},
      {.count = 6, .kept = {1, 4}, .refused = {0, 5}, .written = {1, 2, 3, 4}, .writes = 9},
  };
  for (const auto& c : cases) {
    FakeSystem system{RefusesAnyOf(c.refused)};
    const ApplyResult result = system.Apply(c.count, c.kept);
    // In this test the refusals are strictly per member, so the list left after the search has to
    // be accepted. An ending without success would mean that a member was misjudged.
    EXPECT_EQ(result.ending, c.refused.empty() ? ApplyEnding::kWritten : ApplyEnding::kWrittenWithoutRefused);
    EXPECT_EQ(result.code, 0u) << c.count;
    EXPECT_EQ(result.refused, c.refused) << c.count;
    EXPECT_EQ(result.written, c.written) << c.count;
    EXPECT_EQ(result.writes, c.writes) << c.count;
    // The result's own count must agree with what the system saw, so that no write goes
    // unreported.
    EXPECT_EQ(system.writes.size(), c.writes) << c.count;
    EXPECT_FALSE(result.restore_attempted);
    // Writes made while searching leave only a part of the members in place. The last one has to
    // be the complete accepted list, because that is what stays configured.
    EXPECT_EQ(system.writes.back(), c.written) << "the accepted list is written last";
    for (const Members& write : system.writes) {
      // Dropping a kept member from a trial write would take away an exemption for the time of the
      // search.
      for (std::size_t k : c.kept) EXPECT_TRUE(Holds(write, k)) << "every write keeps member " << k;
    }
  }
  // With member 0 kept, only 1, 2 and 3 are searched, and 0 goes along in each write. {0} passes,
  // {0,1} passes, {0,2,3} is refused and split, {0,2} is refused, {0,3} passes, and {0,1,3} ends
  // the run.
  FakeSystem example{RefusesAnyOf({2})};
  example.Apply(4, {0});
  EXPECT_EQ(example.writes, (std::vector<Members>{{0, 1, 2, 3}, {0}, {0, 1}, {0, 2, 3}, {0, 2}, {0, 3}, {0, 1, 3}}));
}

// A restore is due exactly when some write was accepted before the run failed. Until then the
// configuration is still the earlier one, and a restore would be a needless write.
TEST(RefusalSearch, EveryOtherEndingRestoresWhatWasChanged) {
  struct Case {
    const char* what;
    // The system is part of the case and records its writes there, so the table and the loop
    // variable below cannot be const.
    FakeSystem system;
    ApplyEnding ending;
    std::uint32_t code;
    Members refused;
    std::vector<Members> writes;
  };
  // Refused only when 1 and 2 are written together: every part passes.
  const auto pair_refused = [](const Members& m) { return Holds(m, 1) && Holds(m, 2); };
  // 2 refused alone, and 0 with 3: the final write of {0,1,3} is refused too.
  const auto final_refused = [](const Members& m) { return Holds(m, 2) || (Holds(m, 0) && Holds(m, 3)); };
  // These are the writes for a refused member 2, up to the point where the final list would
  // follow. The cases that stop early share a beginning of this sequence.
  const std::vector<Members> search = {{0, 1, 2, 3}, {0, 1}, {2, 3}, {2}, {3}};
  // Builds an expected record from the first n search writes and whatever comes after them. For
  // example, n = 3 with {{kRestore}} gives {0,1,2,3}, {0,1}, {2,3} and the restore.
  const auto then = [&](std::size_t n, std::vector<Members> more) {
    std::vector<Members> writes(search.begin(), search.begin() + static_cast<std::ptrdiff_t>(n));
    writes.insert(writes.end(), more.begin(), more.end());
    return writes;
  };
  // A write that fails with a code is on record and one that throws is not. So a failure at write
  // 3 expects three search writes before the restore, an exception at write 3 only two. In the
  // cancelled case the write of {2} ends with the cancel code, not with a refusal, so refused
  // stays empty.
  Case cases[] = {
      {.what = "first write denied: nothing changed, nothing restored",
       .system = {.refuses = RefusesAnyOf({2}), .fail_on_write = 1},
       .ending = ApplyEnding::kFailed,
       .code = 5,
       .refused = {},
       .writes = then(1, {})},
      {.what = "denied during the search after a part was written",
       .system = {.refuses = RefusesAnyOf({2}), .fail_on_write = 3},
       .ending = ApplyEnding::kFailed,
       .code = 5,
       .refused = {},
       .writes = then(3, {{kRestore}})},
      {.what = "called off during the search",
       .system = {.refuses = RefusesAnyOf({2}), .fail_on_write = 4, .fail_code = kErrorCancelled},
       .ending = ApplyEnding::kCancelled,
       .code = kErrorCancelled,
       .refused = {},
       .writes = then(4, {{kRestore}})},
      {.what = "out of memory before anything was written: nothing restored",
       .system = {.refuses = RefusesAnyOf({2}), .throw_on_write = 1},
       .ending = ApplyEnding::kInterrupted,
       .code = 0,
       .refused = {},
       .writes = {}},
      {.what = "out of memory during the search after a part was written",
       .system = {.refuses = RefusesAnyOf({2}), .throw_on_write = 3},
       .ending = ApplyEnding::kInterrupted,
       .code = 0,
       .refused = {},
       .writes = then(2, {{kRestore}})},
      {.what = "refused only in combination",
       .system = {.refuses = pair_refused},
       .ending = ApplyEnding::kFailed,
       .code = kErrorInvalidParameter,
       .refused = {},
       .writes = {{0, 1, 2, 3}, {0, 1}, {2, 3}, {kRestore}}},
      {.what = "accepted list refused",
       .system = {.refuses = final_refused},
       .ending = ApplyEnding::kFailed,
       .code = kErrorInvalidParameter,
       .refused = {2},
       .writes = then(5, {{0, 1, 3}, {kRestore}})},
  };
  for (auto& c : cases) {
    const ApplyResult result = c.system.Apply(4);
    EXPECT_EQ(result.ending, c.ending) << c.what;
    EXPECT_EQ(result.code, c.code) << c.what;
    // None of these endings leaves the user's list in place, so nothing may be reported as
    // written, even where parts were accepted on the way.
    EXPECT_TRUE(result.written.empty()) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    EXPECT_EQ(c.system.writes, c.writes) << c.what;
    // The emptiness test has to come first, because back() on an empty vector is undefined. The
    // braces in Members{kRestore} make a list of one element, where parentheses would ask for a
    // vector of that enormous length.
    EXPECT_EQ(result.restore_attempted, !c.writes.empty() && c.writes.back() == Members{kRestore}) << c.what;
    // The exception text is handed over only for an interrupted run. For the other endings the
    // code tells the reason and the error stays empty.
    EXPECT_EQ(result.error, c.ending == ApplyEnding::kInterrupted ? "std::bad_alloc" : "") << c.what;
    EXPECT_EQ(result.writes, c.writes.size()) << c.what;
  }
}

// Windows may come to refuse a SID that was exempt before: every write that
// keeps it fails. The search then looks among the kept members and names the
// culprit, instead of spending its writes on members that are not to blame.
TEST(RefusalSearch, AKeptMemberThatIsRefusedIsNamed) {
  // Parentheses give 1000 zeroes, which the loop turns into the indices 0 to 999.
  Members thousand_kept(1000);
  for (std::size_t i = 0; i < thousand_kept.size(); ++i) thousand_kept[i] = i;
  struct Case {
    const char* what;
    std::size_t count;
    Members kept;
    std::function<bool(const Members&)> refuses;
    ApplyEnding ending;
    Members refused;
    std::vector<Members> writes;  // all of them; empty: only their number is checked
    // Used only when writes is empty, for a run too long to list write by write.
    std::size_t write_count = 0;
  };
  // The long case adds up as follows: one write of everything and one of the kept members, then
  // nine halvings of 1000 down to member 500 (500, 250, 125, 62, 31, 15, 7, 3, 1) with two writes
  // each, and one restore. That is 1 + 1 + 18 + 1 = 21. In the first case no write was accepted,
  // so there is no restore.
  const Case cases[] = {
      {.what = "the one kept member: named without a further write",
       .count = 3,
       .kept = {0},
       .refuses = RefusesAnyOf({0}),
       .ending = ApplyEnding::kKeptRefused,
       .refused = {0},
       .writes = {{0, 1, 2}, {0}}},
      {.what = "one of two kept members: the other is written, the restore leaves the culprit out",
       .count = 3,
       .kept = {0, 1},
       .refuses = RefusesAnyOf({1}),
       .ending = ApplyEnding::kKeptRefused,
       .refused = {1},
       .writes = {{0, 1, 2}, {0, 1}, {0}, {1}, {kRestore, 1}}},
      {.what = "kept members refused only together: no one to name",
       .count = 3,
       .kept = {0, 1},
       .refuses = [](const Members& m) { return Holds(m, 0) && Holds(m, 1); },
       .ending = ApplyEnding::kFailed,
       .refused = {},
       .writes = {{0, 1, 2}, {0, 1}, {0}, {1}, {kRestore}}},
      {.what = "3,000 members, 1,000 kept, one of them refused: a short search among the kept",
       .count = 3000,
       .kept = thousand_kept,
       .refuses = RefusesAnyOf({500}),
       .ending = ApplyEnding::kKeptRefused,
       .refused = {500},
       .writes = {},
       .write_count = 21},
  };
  for (const auto& c : cases) {
    FakeSystem system{c.refuses};
    const ApplyResult result = system.Apply(c.count, c.kept);
    EXPECT_EQ(result.ending, c.ending) << c.what;
    // The system's refusal code is reported in both endings, also when no single member could be
    // blamed.
    EXPECT_EQ(result.code, kErrorInvalidParameter) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    EXPECT_TRUE(result.written.empty()) << c.what;
    // The search among the kept members finishes in each of these cases, so nothing may be listed
    // as undecided.
    EXPECT_TRUE(result.untried.empty()) << c.what;
    // An empty record stands for "not listed" here, since each run makes at least one write.
    if (c.writes.empty()) {
      EXPECT_EQ(system.writes.size(), c.write_count) << c.what;
    } else {
      EXPECT_EQ(system.writes, c.writes) << c.what;
    }
    EXPECT_EQ(result.writes, system.writes.size()) << c.what;
  }
}

// Cancelling can arrive too late to stop a write but before the run is reported as done. The list
// was accepted then, yet the run must count as cancelled and put the earlier configuration back.
// What the search learned is kept: refused still names member 1 in the second case.
TEST(RefusalSearch, CalledOffDuringTheLastWriteStillRestores) {
  struct Case {
    const char* what;
    Members refused;
    std::vector<Members> writes;
  };
  const Case cases[] = {
      {"whole list written", {}, {{0, 1, 2}, {kRestore}}},
      {"rest written after the search", {1}, {{0, 1, 2}, {0}, {1, 2}, {1}, {2}, {0, 2}, {kRestore}}},
  };
  for (const auto& c : cases) {
    FakeSystem system{RefusesAnyOf(c.refused)};
    // The search reads this flag through its last argument, and the write callback sets it, so the
    // call-off falls inside a write and not between two runs.
    bool called_off = false;
    // Close comes while the last write of the list is in flight.
    const ApplyResult result = ApplyWithRefusalSearch(
        3, {},
        [&](const Members& members) {
          const std::uint32_t code = system.Write(members);
          // The entry before the last is the final list, as the last one is the restore, so every
          // row needs two entries or more. The code is checked as well, so that only an accepted
          // write triggers the call-off. The restore does not pass through here and cannot reset
          // the flag.
          called_off = code == 0 && members == c.writes[c.writes.size() - 2];
          return code;
        },
        [&](const Members& left_out) { return system.Restore(left_out); }, [&] { return called_off; });
    EXPECT_EQ(result.ending, ApplyEnding::kCancelled) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    EXPECT_TRUE(result.written.empty()) << c.what;
    EXPECT_EQ(system.writes, c.writes) << c.what;
    EXPECT_EQ(result.writes, c.writes.size()) << c.what;
  }
}

// 3,000 members with some refused, spread evenly: the bound holds whatever
// their number, and a search that cannot finish within it restores and names
// every member it left undecided.
TEST(RefusalSearch, WriteBoundHoldsForThousandsOfMembers) {
  // Large enough that trying the members one by one would go far past the bound, so only halving
  // can succeed.
  constexpr std::size_t kMembers = 3000;
  struct Case {
    std::size_t refused;
    ApplyEnding ending;
    std::size_t writes;
    bool restored;
  };
  // One refused member sits at index 1500 and takes eleven halvings with two writes each. With the
  // first write and the final one that makes 1 + 22 + 1 = 24. In the bounded rows the search stops
  // after 254 writes, which keeps two of the 256 for a final list and a restore. With 100 refused
  // a restore follows as write 255.
  const Case cases[] = {
      {.refused = 0, .ending = ApplyEnding::kWritten, .writes = 1, .restored = false},
      {.refused = 1, .ending = ApplyEnding::kWrittenWithoutRefused, .writes = 24, .restored = false},
      {.refused = 10, .ending = ApplyEnding::kWrittenWithoutRefused, .writes = 180, .restored = false},
      {.refused = 100, .ending = ApplyEnding::kWriteBoundReached, .writes = 255, .restored = true},
      // Every write refused: nothing was changed, so nothing is restored.
      {.refused = kMembers, .ending = ApplyEnding::kWriteBoundReached, .writes = 254, .restored = false},
  };
  for (const auto& c : cases) {
    Members bad;
    // Puts each refused member in the middle of its own equal share: for 10 of them 150, 450 and
    // so on up to 2850, and for 3000 every index once. With none refused the loop does not run, so
    // there is no division by zero.
    for (std::size_t i = 0; i < c.refused; ++i) bad.push_back(i * kMembers / c.refused + (kMembers / c.refused) / 2);
    FakeSystem system{RefusesAnyOf(bad)};
    const ApplyResult result = system.Apply(kMembers);
    EXPECT_EQ(result.ending, c.ending) << c.refused;
    EXPECT_EQ(result.writes, c.writes) << c.refused;
    EXPECT_EQ(system.writes.size(), result.writes) << c.refused;
    EXPECT_LE(result.writes, kMaxApplyWrites) << c.refused;
    // A search that finished must name exactly the refused members. One that hit the bound knows
    // only some of them, so the checks below ask for less.
    if (c.ending != ApplyEnding::kWriteBoundReached) {
      EXPECT_EQ(result.refused, bad);
      continue;
    }
    EXPECT_EQ(result.restore_attempted, c.restored) << c.refused;
    // Compares the record with the result's own claim: the restore must be the last write, or be
    // absent.
    EXPECT_EQ(system.writes.back() == Members{kRestore}, c.restored) << c.refused;
    // Each member is refused, undecided or was in an accepted part.
    EXPECT_FALSE(result.untried.empty());
    // A member is either known to be refused or still undecided. Listing it as both would make the
    // messages contradict each other.
    for (std::size_t m : result.untried) EXPECT_FALSE(Holds(result.refused, m));
    // A refused member must not vanish from the report. If it is in neither list, the result would
    // suggest that it had been accepted.
    for (std::size_t m : bad) EXPECT_TRUE(Holds(result.refused, m) || Holds(result.untried, m)) << m;
  }
}

// The number of refused members runs from 1 to 40 so that the search ends at many different
// distances from the bound. A final write or restore that was not reserved in advance would push
// one of these runs past it.
TEST(RefusalSearch, BoundLeavesRoomForTheFinalWriteAndTheRestore) {
  // Refusals that need exactly the bound's tries, then a final write that is
  // refused (0 and the last member together): the restore is write 256.
  for (std::size_t refused = 1; refused <= 40; ++refused) {
    // The indices are 1, 74, 147 and so on, at most 1 + 39 * 73 = 2848. So 0 and 2999 are not
    // refused by themselves.
    Members bad;
    for (std::size_t i = 0; i < refused; ++i) bad.push_back(1 + i * 73);
    // The first halving separates 0 from 2999, so their joint refusal stays hidden during the
    // search and appears only when the final list brings them together again.
    FakeSystem system{[&](const Members& m) { return RefusesAnyOf(bad)(m) || (Holds(m, 0) && Holds(m, 2999)); }};
    const ApplyResult result = system.Apply(3000);
    EXPECT_LE(result.writes, kMaxApplyWrites) << refused;
    // Both ways to end lead here, the refused final list and a search out of writes: some part was
    // accepted before, so a restore is owed.
    EXPECT_TRUE(result.restore_attempted) << refused;
    EXPECT_EQ(system.writes.back(), Members{kRestore});
  }
}

TEST(ApplyPlan, WhatTheWritesCarryAndKeep) {
  using Texts = std::vector<std::wstring>;
  // Only these three SIDs count as existing AppContainers. S-1-15-2-9 in the cases below stands
  // for one that has gone.
  const Texts enumerated = {L"S-1-15-2-1", L"S-1-15-2-2", L"S-1-15-2-3"};
  struct Case {
    const char* what;
    std::vector<RowChoice> rows;
    Texts snapshot;
    Texts written;
    // Indices into written, not into rows. In the first case S-1-15-2-2 is the third row but the
    // second SID written, so kept is {1}. It is kept because it is checked and already in the
    // snapshot.
    Members kept;
    // No value means that the rows were read from the snapshot itself. An empty list is something
    // else: the rows were read when nothing was configured, so an exemption in the snapshot is a
    // change.
    std::optional<Texts> shown = std::nullopt;  // what the rows were read from, when not the snapshot
    bool changed_elsewhere = false;
  };
  // When the configuration changed after the rows were read, the plan is empty and only the flag
  // is set, since the check marks rest on an outdated state. An empty written without the flag is
  // a valid order to clear the list, so the flag has to be looked at first.
  const Case cases[] = {
      {.what = "checked rows in row order, the exempt ones kept",
       .rows = {{L"S-1-15-2-3", true}, {L"S-1-15-2-1", false}, {L"S-1-15-2-2", true}},
       .snapshot = {L"S-1-15-2-1", L"S-1-15-2-2"},
       .written = {L"S-1-15-2-3", L"S-1-15-2-2"},
       .kept = {1}},
      {.what = "a SID in several rows once, checked in any of them",
       .rows = {{L"S-1-15-2-1", false}, {L"S-1-15-2-2", true}, {L"S-1-15-2-1", true}, {L"S-1-15-2-2", true}},
       .snapshot = {L"S-1-15-2-1"},
       .written = {L"S-1-15-2-2", L"S-1-15-2-1"},
       .kept = {1}},
      {.what = "rows without a usable SID and AppContainers gone since the read are left out",
       .rows = {{L"", true}, {L"S-1-15-2-9", true}, {L"S-1-15-2-1", true}},
       .snapshot = {L"S-1-15-2-9", L"S-1-15-2-1"},
       .written = {L"S-1-15-2-1"},
       .kept = {0}},
      {.what = "nothing checked: the empty list",
       .rows = {{L"S-1-15-2-1", false}},
       .snapshot = {L"S-1-15-2-1"},
       .written = {},
       .kept = {}},
      {.what = "the same SIDs read in another order and twice: not a change",
       .rows = {{L"S-1-15-2-1", true}},
       .snapshot = {L"S-1-15-2-2", L"S-1-15-2-1", L"S-1-15-2-2"},
       .written = {L"S-1-15-2-1"},
       .kept = {0},
       .shown = Texts{L"S-1-15-2-1", L"S-1-15-2-2"}},
      {.what = "exempted elsewhere since the read: nothing written",
       .rows = {{L"S-1-15-2-1", true}},
       .snapshot = {L"S-1-15-2-2", L"S-1-15-2-3"},
       .written = {},
       .kept = {},
       .shown = Texts{L"S-1-15-2-2"},
       .changed_elsewhere = true},
      {.what = "exempted elsewhere when nothing was configured",
       .rows = {{L"S-1-15-2-1", true}},
       .snapshot = {L"S-1-15-2-3"},
       .written = {},
       .kept = {},
       .shown = Texts{},
       .changed_elsewhere = true},
      {.what = "removed elsewhere since the read: nothing written",
       .rows = {{L"S-1-15-2-1", true}, {L"S-1-15-2-2", true}},
       .snapshot = {L"S-1-15-2-1"},
       .written = {},
       .kept = {},
       .shown = Texts{L"S-1-15-2-1", L"S-1-15-2-2"},
       .changed_elsewhere = true},
  };
  for (const auto& c : cases) {
    const ApplyPlan plan = PlanApply(c.rows, c.shown.value_or(c.snapshot), enumerated, c.snapshot);
    EXPECT_EQ(plan.changed_elsewhere, c.changed_elsewhere) << c.what;
    EXPECT_EQ(plan.written, c.written) << c.what;
    EXPECT_EQ(plan.kept, c.kept) << c.what;
  }
  // The comparison is one of sets: order and repeats do not matter, but an extra SID on either
  // side does.
  EXPECT_TRUE(SameSids({L"a", L"b", L"a"}, {L"b", L"a"}));
  EXPECT_FALSE(SameSids({L"a"}, {L"a", L"b"}));
  // Counts the SIDs of one list found in the other: a and c are in both, b and x in one only.
  EXPECT_EQ(CountHeld({L"a", L"b", L"c"}, {L"c", L"x", L"a"}), 2u);
}

// A mark counts as the user's own when checked differs from exempt in the old rows. Only such
// marks are carried over, and only to a row with the same SID, so that a reused name does not pass
// the mark to another AppContainer.
TEST(ApplyPlan, AFreshReadKeepsTheMarksTheUserChanged) {
  // (container, SID, exempt, checked): the user checked "two" and unchecked
  // "three" since the read; "one" shows what the read found.
  const auto row = [](const wchar_t* name, const wchar_t* sid, bool exempt, bool checked) {
    return RowData{.display_name = L"",
                   .container_name = name,
                   .shown_name = name,
                   .sid_text = sid,
                   .exempt = exempt,
                   .checked = checked};
  };
  const std::vector<RowData> before = {row(L"one", L"S-1-15-2-1", false, false),
                                       row(L"two", L"S-1-15-2-2", false, true),
                                       row(L"three", L"S-1-15-2-3", true, false)};
  // Read again: "one" and "three" were exempted elsewhere, "four" is new,
  // "two" is listed under another SID (another AppContainer).
  std::vector<RowData> after = {row(L"four", L"S-1-15-2-4", false, false), row(L"three", L"S-1-15-2-3", true, true),
                                row(L"two", L"S-1-15-2-22", false, false), row(L"one", L"S-1-15-2-1", true, true)};
  // Updates the new rows in place. "three" was exempt but unchecked, so it is unchecked again.
  // "one" had no change by the user and takes the new state. "two" loses its mark because its SID
  // is now another.
  KeepUserMarks(before, after);
  // The expected marks follow the order of the new rows: four, three, two, one.
  std::vector<bool> checked(after.size());
  std::transform(after.begin(), after.end(), checked.begin(), [](const RowData& r) { return r.checked; });
  EXPECT_EQ(checked, (std::vector<bool>{false, false, false, true}));
}

// These texts cover the endings without a complete Apply. An error without text drops the colon
// and closes the sentence, so no empty reason is shown.
TEST(Messages, ApplyEndings) {
  EXPECT_EQ(ApplyingStatus(3, 256), L"Applying: write 3 of at most 256");
  EXPECT_EQ(ApplyInterrupted(L"std::bad_alloc"), L"Apply stopped on an unexpected error: std::bad_alloc.");
  EXPECT_EQ(ApplyInterrupted(L""), L"Apply stopped on an unexpected error.");
  EXPECT_EQ(ApplyNotStarted(L"resource unavailable"),
            L"Apply could not start: resource unavailable. Nothing was written.");
  EXPECT_EQ(WriteBoundReached(256, {L"A", L"B"}),
            L"Windows refused the list, and the search for the AppContainers it refuses stopped at its limit of 256 "
            L"writes. Not tried: A, B.");
  // Only the first ten names are written out. A search over thousands of members can leave far
  // more undecided than a message box could show.
  const std::vector<std::wstring> many(12, L"X");
  EXPECT_TRUE(WriteBoundReached(256, many).ends_with(L"Not tried: X, X, X, X, X, X, X, X, X, X and 2 more."));
  // In these three calls the read-back decides the last sentence: same SIDs in another order, a
  // different set, and no reading at all. The restore's own error comes before it when there is
  // one.
  EXPECT_EQ(FailedApplyMessage(L"failed.", L"", MeasureReadBack({L"a", L"b", L"c"}, {L"c", L"b", L"a"})),
            L"failed. The exemptions are as they were before Apply.");
  EXPECT_EQ(FailedApplyMessage(L"failed.", L"denied.", MeasureReadBack({L"a", L"b"}, {L"a"})),
            L"failed. Restoring the earlier exemptions failed: denied. The exemptions now differ from those before "
            L"Apply: 2 are configured.");
  EXPECT_EQ(FailedApplyMessage(L"failed.", L"", {.read = false, .read_error = L"unreadable"}),
            L"failed. The exemptions could not be read back: unreadable");
}

TEST(Layout, FollowsClientSize) {
  struct Case {
    int width, height;
    ControlRect list;
    int button_y;
    ControlRect status;
  };
  // From height 112 down the list has no height left and the rows below it stop moving up, at 50
  // and 85. They may then lie outside the client area, but do not run into the filter or get a
  // negative size.
  const Case cases[] = {
      {.width = 744, .height = 481, .list = {10, 40, 724, 369}, .button_y = 419, .status = {10, 454, 724, 22}},
      {.width = 20, .height = 112, .list = {10, 40, 0, 0}, .button_y = 50, .status = {10, 85, 0, 22}},
      {.width = 15, .height = 50, .list = {10, 40, 0, 0}, .button_y = 50, .status = {10, 85, 0, 22}},
      {.width = 0, .height = 0, .list = {10, 40, 0, 0}, .button_y = 50, .status = {10, 85, 0, 22}},
  };
  for (const auto& c : cases) {
    const WindowLayout layout = ComputeLayout(c.width, c.height);
    // The filter is as wide as the list and shrinks to 0 with it, while its place and its height
    // of 22 are fixed.
    EXPECT_EQ(layout.filter, (ControlRect{10, 10, c.list.width, 22})) << c.width << "x" << c.height;
    EXPECT_EQ(layout.list, c.list) << c.width << "x" << c.height;
    EXPECT_EQ(layout.status, c.status) << c.width << "x" << c.height;
    // The four buttons do not depend on the width. They are 100 wide with gaps of 10, so they
    // start at 10, 120, 230 and 340.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(layout.buttons[i], (ControlRect{10 + 110 * i, c.button_y, 100, 30}));
    }
  }
}

// The rows differ in what the tests need: names in mixed case, rows without a display name, one
// without any name, and SIDs in another order than the names. In the last two rows exempt and
// checked disagree, which shows which of the two a sort goes by.
std::vector<RowData> SampleRows() {
  return {
      {.display_name = L"Weather",
       .container_name = L"contoso.weather",
       .shown_name = L"Weather",
       .sid_text = L"S-1-15-2-30",
       .exempt = true,
       .checked = true},
      {.display_name = L"",
       .container_name = L"fabrikam.MAIL",
       .shown_name = L"fabrikam.MAIL",
       .sid_text = L"S-1-15-2-10",
       .exempt = false,
       .checked = false},
      {.display_name = L"weather radar",
       .container_name = L"contoso.radar",
       .shown_name = L"weather radar",
       .sid_text = L"S-1-15-2-20",
       .exempt = false,
       .checked = true},
      {.display_name = L"",
       .container_name = L"",
       .shown_name = L"",
       .sid_text = L"S-1-15-2-40",
       .exempt = true,
       .checked = false},
  };
}

// The result holds indices into the unfiltered rows, so a shown line can be traced back to its
// row. The container name is searched even when the display name is shown: "contoso." finds rows 0
// and 2. An empty filter shows everything.
TEST(RowView, FilterMatchesNamesAndSidIgnoringCase) {
  const std::vector<RowData> rows = SampleRows();
  struct Case {
    std::wstring filter;
    std::vector<std::size_t> shown;
  };
  const Case cases[] = {
      {L"", {0, 1, 2, 3}},
      {L"WEATHER", {0, 2}},  // display names
      {L"mail", {1}},        // an AppContainer name, in other case
      {L"contoso.", {0, 2}},
      {L"2-40", {3}},  // a SID
      {L"S-1-15-2-", {0, 1, 2, 3}},
      {L"nothing", {}},
  };
  for (const auto& c : cases) {
    // The filter is narrowed character by character for the failure text, which keeps it readable
    // only while the filters are plain ASCII.
    EXPECT_EQ(ShownRows(rows, c.filter, {}), c.shown) << std::string(c.filter.begin(), c.filter.end());
  }
}

// A first click on a column sorts ascending and a second click on the same one turns the order
// round. Sorting yields a list of indices and leaves the rows themselves where they are.
TEST(RowView, HeaderClicksSortTheShownRows) {
  const std::vector<RowData> rows = SampleRows();
  RowSort sort = SortAfterClick({}, 0);
  // The row without a name comes first, then "fabrikam.MAIL" by its container name, then "Weather"
  // before the longer "weather radar".
  EXPECT_EQ(ShownRows(rows, L"", sort), (std::vector<std::size_t>{3, 1, 0, 2})) << "by name, case ignored";
  sort = SortAfterClick(sort, 0);
  EXPECT_TRUE(sort.descending);
  EXPECT_EQ(ShownRows(rows, L"", sort), (std::vector<std::size_t>{2, 0, 1, 3}));
  sort = SortAfterClick(sort, 1);
  EXPECT_FALSE(sort.descending) << "another column starts ascending";
  // Column 1 orders by SID, from S-1-15-2-10 in row 1 to S-1-15-2-40 in row 3.
  EXPECT_EQ(ShownRows(rows, L"", sort), (std::vector<std::size_t>{1, 2, 0, 3}));
  EXPECT_EQ(ShownRows(rows, L"weather", SortAfterClick({}, 2)), (std::vector<std::size_t>{2, 0}))
      << "Blocked before Exempt, filtered";
  // The third column goes by exempt, not by the check mark: row 2 is checked but still counts as
  // blocked. Rows 1 and 2 are equal, as are 0 and 3, so the sort has to be stable to keep their
  // order.
  EXPECT_EQ(ShownRows(rows, L"", SortAfterClick({}, 2)), (std::vector<std::size_t>{1, 2, 0, 3}))
      << "equal keys keep the enumeration's order";
}

// The state of the first row is turned over and the result is the target for all rows, so a mixed
// list becomes uniform with one click. Only an explicitly unchecked first row leads to checking;
// state 0 leads to unchecking.
TEST(SelectAll, FirstRowDecides) {
  EXPECT_EQ(SelectAllTarget(kUncheckedImage), kCheckedImage);
  EXPECT_EQ(SelectAllTarget(kCheckedImage), kUncheckedImage);
  EXPECT_EQ(SelectAllTarget(0), kUncheckedImage) << "a row without a checkbox state counts as checked";
}

}  // namespace
}  // namespace trembit::loopback
