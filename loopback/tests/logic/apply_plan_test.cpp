// What an Apply writes and keeps, a configuration changed elsewhere, and the
// user's marks carried over a fresh read.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "logic/apply_plan.h"
#include "logic/fixtures.h"
#include "logic/row_view.h"

namespace trembit::loopback {
namespace {

// Runs PlanApply over a table of row choices and configurations, then KeepUserMarks over two reads
// of the rows. PlanApply weighs four inputs: the rows with their checkmarks, the SIDs the rows
// were read from, the enumerated AppContainers, and the configuration found when applying. If the
// second and the last hold different SIDs, the plan reports the change and writes nothing.
// Otherwise the checked SIDs become the new list, next to the positions of those already
// configured. KeepUserMarks covers a fresh read: a mark moves to the new row with the same SID,
// and only if the user had changed it.
TEST(ApplyPlan, WhatTheWritesCarryAndKeep) {
  using Texts = std::vector<std::wstring>;
  // S-1-15-2-9 is absent here on purpose: the third case has it both checked and configured, and
  // it must still drop out of the written list.
  const Texts enumerated = {L"S-1-15-2-1", L"S-1-15-2-2", L"S-1-15-2-3"};
  struct Case {
    const char* what;
    std::vector<RowChoice> rows;
    Texts snapshot;
    Texts written;
    // Positions in `written`, not in `rows` or `snapshot`. In the first case written[1] is
    // S-1-15-2-2, which the snapshot already holds, so kept is {1}.
    Members kept;
    std::optional<Texts> shown = std::nullopt;  // what the rows were read from, when not the snapshot
    bool changed_elsewhere = false;
  };
  // A SID takes its place from its first checked row. In the second case S-1-15-2-1 is unchecked
  // in row 0 and checked in row 2, so it follows S-1-15-2-2 from row 1.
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
    // An unset `shown` falls back to the snapshot, so the two agree and no change is reported. An
    // engaged but empty Texts{} is different: it means the read found nothing configured.
    const ApplyPlan plan = PlanApply(c.rows, c.shown.value_or(c.snapshot), enumerated, c.snapshot);
    EXPECT_EQ(plan.changed_elsewhere, c.changed_elsewhere) << c.what;
    EXPECT_EQ(plan.written, c.written) << c.what;
    EXPECT_EQ(plan.kept, c.kept) << c.what;
  }
  EXPECT_TRUE(SameSids({L"a", L"b", L"a"}, {L"b", L"a"}));
  EXPECT_FALSE(SameSids({L"a"}, {L"a", L"b"}));
  EXPECT_EQ(CountHeld({L"a", L"b", L"c"}, {L"c", L"x", L"a"}), 2u);
}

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
  // A mark counts as changed when `checked` differs from `exempt`. "three" therefore stays
  // unchecked although the new read has it exempt, while "one" was untouched and takes the new
  // state.
  KeepUserMarks(before, after);
  // Sized beforehand because std::transform assigns into existing elements; the results follow the
  // order of `after`: four, three, two, one.
  std::vector<bool> checked(after.size());
  std::transform(after.begin(), after.end(), checked.begin(), [](const RowData& r) { return r.checked; });
  EXPECT_EQ(checked, (std::vector<bool>{false, false, false, true}));
}

}  // namespace
}  // namespace trembit::loopback
