// Apply as a transaction against a recording fake system (fixtures.h): the
// writes the search makes, the kept members in every one, the list written
// last, the endings that restore, and the write bound.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "logic/fixtures.h"
#include "logic/refusal_search.h"

namespace trembit::loopback {
namespace {

// Drives ApplyWithRefusalSearch through FakeSystem and compares its result with the writes the
// fake recorded. The whole list is tried first; if it is refused, the kept members are written
// alone and the others are then searched by halving, with the kept ones added to each try. Members
// refused on their own are left out, and the rest is written as the final list. If the kept
// members are refused themselves, the search turns to them. Endings without an applied list
// restore the earlier configuration, provided some write had been accepted.
TEST(RefusalSearch, WritesEverythingTheSystemAccepts) {
  struct Case {
    std::size_t count;
    Members kept;
    Members refused;
    Members written;
    std::size_t writes;
  };
  // With count 5 and {0, 4} refused the ten writes are {0,1,2,3,4}, {0,1}, {0}, {1}, {2,3,4}, {2},
  // {3,4}, {3}, {4} and the final {1,2,3}. The smaller half comes first when the number is odd.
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
    // A new fake for each case, because its record of writes is compared as a whole.
    FakeSystem system{RefusesAnyOf(c.refused)};
    const ApplyResult result = system.Apply(c.count, c.kept);
    EXPECT_EQ(result.ending, c.refused.empty() ? ApplyEnding::kWritten : ApplyEnding::kWrittenWithoutRefused);
    EXPECT_EQ(result.code, 0u) << c.count;
    EXPECT_EQ(result.refused, c.refused) << c.count;
    EXPECT_EQ(result.written, c.written) << c.count;
    EXPECT_EQ(result.writes, c.writes) << c.count;
    EXPECT_EQ(system.writes.size(), c.writes) << c.count;
    EXPECT_FALSE(result.restore_attempted);
    // The system holds whatever it accepted last, so ending on a partial try would leave that part
    // configured.
    EXPECT_EQ(system.writes.back(), c.written) << "the accepted list is written last";
    for (const Members& write : system.writes) {
      for (std::size_t k : c.kept) EXPECT_TRUE(Holds(write, k)) << "every write keeps member " << k;
    }
  }
  // Only 1, 2 and 3 are searched here: they split into {1} and {2,3}, and 0 rides along in each
  // try.
  FakeSystem example{RefusesAnyOf({2})};
  example.Apply(4, {0});
  EXPECT_EQ(example.writes, (std::vector<Members>{{0, 1, 2, 3}, {0}, {0, 1}, {0, 2, 3}, {0, 2}, {0, 3}, {0, 1, 3}}));
}

// Each case stops the same four-member Apply at a different point. What decides about the restore
// is whether an earlier write was accepted, not which error ended the run.
TEST(RefusalSearch, EveryOtherEndingRestoresWhatWasChanged) {
  struct Case {
    const char* what;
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
  // The tries for four members with 2 refused, up to but not including the final write. {0,1} is
  // the first one accepted, so from the second write on there is something to restore.
  const std::vector<Members> search = {{0, 1, 2, 3}, {0, 1}, {2, 3}, {2}, {3}};
  // Takes the first n tries and appends what follows them; n must not exceed the five in `search`.
  // A failing write is recorded and counts toward n, but a throwing one is not, so throwing on
  // write 3 gives then(2, ...).
  const auto then = [&](std::size_t n, std::vector<Members> more) {
    std::vector<Members> writes(search.begin(), search.begin() + static_cast<std::ptrdiff_t>(n));
    writes.insert(writes.end(), more.begin(), more.end());
    return writes;
  };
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
  // Not const, since Apply records its writes in the case's own FakeSystem.
  for (auto& c : cases) {
    const ApplyResult result = c.system.Apply(4);
    EXPECT_EQ(result.ending, c.ending) << c.what;
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_TRUE(result.written.empty()) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    EXPECT_EQ(c.system.writes, c.writes) << c.what;
    // The empty check comes first because the case that throws on write 1 records nothing, and
    // back() on an empty vector is undefined. Members{kRestore} with braces is a list of one
    // element; parentheses would ask for that many elements.
    EXPECT_EQ(result.restore_attempted, !c.writes.empty() && c.writes.back() == Members{kRestore}) << c.what;
    EXPECT_EQ(result.error, c.ending == ApplyEnding::kInterrupted ? "std::bad_alloc" : "") << c.what;
    // The restore counts as a write, the try that threw does not.
    EXPECT_EQ(result.writes, c.writes.size()) << c.what;
  }
}

// Windows may come to refuse a SID that was exempt before: every write that
// keeps it fails. The search then looks among the kept members and names the
// culprit, instead of spending its writes on members that are not to blame.
TEST(RefusalSearch, AKeptMemberThatIsRefusedIsNamed) {
  // Members 0 to 999, so the kept ones are the first third of the 3,000.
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
    std::size_t write_count = 0;
  };
  // The 21 writes of the last case: the whole list, the kept members alone, then nine halvings of
  // 1,000 down to 1 (500, 250, 125, 62, 31, 15, 7, 3, 1) with two writes each, and the restore.
  // The first case has no restore because both of its writes were refused.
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
    EXPECT_EQ(result.code, kErrorInvalidParameter) << c.what;
    EXPECT_EQ(result.refused, c.refused) << c.what;
    EXPECT_TRUE(result.written.empty()) << c.what;
    // Nothing is left undecided: blame lies with the kept members, so the others are not reported
    // as untried.
    EXPECT_TRUE(result.untried.empty()) << c.what;
    if (c.writes.empty()) {
      EXPECT_EQ(system.writes.size(), c.write_count) << c.what;
    } else {
      EXPECT_EQ(system.writes, c.writes) << c.what;
    }
    EXPECT_EQ(result.writes, system.writes.size()) << c.what;
  }
}

// Success of the last write is not the end: the cancel question is asked once more after it, and a
// yes undoes the list just written. Members found refused by then are still reported, but
// `written` is empty.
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
    bool called_off = false;
    // Close comes while the last write of the list is in flight.
    const ApplyResult result = ApplyWithRefusalSearch(
        3, {},
        [&](const Members& members) {
          const std::uint32_t code = system.Write(members);
          // The entry before the last is the final list, as the last one is the restore. In the
          // second case that is {0,2}, so the flag stays false throughout the search.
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
  constexpr std::size_t kMembers = 3000;
  struct Case {
    std::size_t refused;
    ApplyEnding ending;
    std::size_t writes;
    bool restored;
  };
  // One refused member is 1500: the whole list, eleven halvings with two writes each, and the
  // final write make 24. The two unfinished searches both stop after 254 tries, which leaves two
  // writes under the bound; with 100 refused the restore is the 255th.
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
    // Puts each refused member in the middle of its equal share: 10 of them give 150, 450, 750 and
    // so on. With none refused the loop body does not run, so there is no division by zero.
    for (std::size_t i = 0; i < c.refused; ++i) bad.push_back(i * kMembers / c.refused + (kMembers / c.refused) / 2);
    FakeSystem system{RefusesAnyOf(bad)};
    const ApplyResult result = system.Apply(kMembers);
    EXPECT_EQ(result.ending, c.ending) << c.refused;
    EXPECT_EQ(result.writes, c.writes) << c.refused;
    EXPECT_EQ(system.writes.size(), result.writes) << c.refused;
    EXPECT_LE(result.writes, kMaxApplyWrites) << c.refused;
    // A finished search must name exactly the refused members, in ascending order; the checks
    // below are for one that ran out of writes.
    if (c.ending != ApplyEnding::kWriteBoundReached) {
      EXPECT_EQ(result.refused, bad);
      continue;
    }
    EXPECT_EQ(result.restore_attempted, c.restored) << c.refused;
    EXPECT_EQ(system.writes.back() == Members{kRestore}, c.restored) << c.refused;
    // Each member is refused, undecided or was in an accepted part.
    EXPECT_FALSE(result.untried.empty());
    // A member is either known to be refused or undecided, not both.
    for (std::size_t m : result.untried) EXPECT_FALSE(Holds(result.refused, m));
    // No refused member may go missing from the report, or the user would take it for accepted.
    for (std::size_t m : bad) EXPECT_TRUE(Holds(result.refused, m) || Holds(result.untried, m)) << m;
  }
}

// Tries 40 different numbers of refusals, so that the search ends at varying distances from the
// bound, including right at it.
TEST(RefusalSearch, BoundLeavesRoomForTheFinalWriteAndTheRestore) {
  // Refusals that need exactly the bound's tries, then a final write that is
  // refused (0 and the last member together): the restore is write 256.
  for (std::size_t refused = 1; refused <= 40; ++refused) {
    Members bad;
    // Positions 1, 74, 147 and so on; the highest is 1 + 39 * 73 = 2848, so neither 0 nor 2999 is
    // refused by itself.
    for (std::size_t i = 0; i < refused; ++i) bad.push_back(1 + i * 73);
    // 0 and 2999 fall into different halves at the first split, so no later try holds both until
    // the final list joins them again.
    FakeSystem system{[&](const Members& m) { return RefusesAnyOf(bad)(m) || (Holds(m, 0) && Holds(m, 2999)); }};
    const ApplyResult result = system.Apply(3000);
    EXPECT_LE(result.writes, kMaxApplyWrites) << refused;
    EXPECT_TRUE(result.restore_attempted) << refused;
    EXPECT_EQ(system.writes.back(), Members{kRestore});
  }
}

}  // namespace
}  // namespace trembit::loopback
