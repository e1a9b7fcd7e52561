#include "logic/row_view.h"

#include <algorithm>
#include <cwctype>

#include "logic/texts.h"

namespace trembit::loopback {
namespace {

bool ContainsFolded(std::wstring_view text, const std::wstring& folded_needle, CaseFold fold) {
  return fold(text).find(folded_needle) != std::wstring::npos;
}

const std::wstring& LoopbackText(const RowData& row) {
  static const std::wstring kExempt(kExemptText), kBlocked(kBlockedText);
  return row.exempt ? kExempt : kBlocked;
}

const std::wstring& ColumnText(const RowData& row, int column) {
  switch (column) {
    case 0:
      return row.shown_name;
    case 1:
      return row.sid_text;
    default:
      return LoopbackText(row);
  }
}

}  // namespace

std::wstring RowKey(const RowData& row) {
  return row.container_name + L'\n' + row.sid_text;
}

std::wstring FoldWithCLibrary(std::wstring_view text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return folded;
}

bool MatchesFilter(const RowData& row, std::wstring_view filter, CaseFold fold) {
  if (filter.empty()) return true;
  const std::wstring needle = fold(filter);
  return ContainsFolded(row.display_name, needle, fold) || ContainsFolded(row.container_name, needle, fold) ||
         ContainsFolded(row.sid_text, needle, fold);
}

RowSort SortAfterClick(RowSort current, int column) {
  if (current.column == column) return {column, !current.descending};
  return {column, false};
}

std::vector<std::size_t> ShownRows(const std::vector<RowData>& rows, std::wstring_view filter, RowSort sort,
                                   CaseFold fold) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (MatchesFilter(rows[i], filter, fold)) shown.push_back(i);
  }
  if (sort.column < 0 || sort.column > 2) return shown;
  std::vector<std::wstring> keys(rows.size());
  for (std::size_t i : shown) keys[i] = fold(ColumnText(rows[i], sort.column));
  std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
    return sort.descending ? keys[b] < keys[a] : keys[a] < keys[b];
  });
  return shown;
}

}  // namespace trembit::loopback
