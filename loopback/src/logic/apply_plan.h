#pragma once
// What an Apply writes, apart from the system's SIDs: which SIDs every write
// carries and which of them every write keeps, whether the configuration
// changed since the rows were read, and which check marks survive a fresh
// read. Pure functions over SID texts.
#include <cstddef>
#include <string>
#include <vector>

#include "logic/read_back.h"
#include "logic/row_view.h"

namespace trembit::loopback {

// One row of the window as Apply sees it.
struct RowChoice {
  std::wstring sid_text;
  bool checked = false;
};

struct ApplyPlan {
  // The configuration is not the one the rows were read from: another program
  // (or another window) changed it since. Nothing is written: a write would
  // drop an exemption made elsewhere, or add back one removed elsewhere.
  bool changed_elsewhere = false;
  // The SIDs the writes carry: each checked row's SID once, in row order,
  // when the fresh enumeration still lists it.
  std::vector<std::wstring> written;
  // The positions in `written` of the SIDs the snapshot holds, ascending: they
  // are exempt now and every write keeps them.
  std::vector<std::size_t> kept;
};

// `shown`: the configuration the rows were read from; `enumerated`: the SID
// texts of the fresh enumeration's AppContainers that have a usable SID;
// `snapshot`: the configuration read right before the writes. Rows without
// SID text stand for AppContainers without a usable SID and are skipped; a SID
// shown in several rows is written once when any of them is checked.
//
//   rows {A checked, B unchecked, C checked, A checked}, enumerated {A, B, C},
//   shown = snapshot = {B, C}  -> written {A, C}, kept {1}
//   the same with C no longer enumerated -> written {A}, kept {}
//   shown {B, C} but snapshot {B, C, E} -> changed elsewhere, nothing written
ApplyPlan PlanApply(const std::vector<RowChoice>& rows, const std::vector<std::wstring>& shown,
                    const std::vector<std::wstring>& enumerated, const std::vector<std::wstring>& snapshot);

// After a fresh read, `after` shows the system's state; every row whose check
// mark the user changed in `before` (the mark differs from what that read
// showed) keeps the user's mark, found by its key (RowKey). Rows the user left
// alone show the fresh read.
void KeepUserMarks(const std::vector<RowData>& before, std::vector<RowData>& after);

// Whether both lists hold the same SID texts, whatever their order and repeats.
bool SameSids(std::vector<std::wstring> a, std::vector<std::wstring> b);

// How many of `sids` the configuration `configured` holds.
std::size_t CountHeld(const std::vector<std::wstring>& sids, const std::vector<std::wstring>& configured);

// What the configuration read back after an Apply (`configured`) holds,
// measured against the SIDs `expected` there: those configured before Apply
// after a failure, those written after a success.
ApplyReadBack MeasureReadBack(const std::vector<std::wstring>& configured, const std::vector<std::wstring>& expected);

}  // namespace trembit::loopback
