// The window's rows apart from the list control: the filter and the header
// sort (sample rows in fixtures.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/fixtures.h"
#include "logic/row_view.h"

namespace trembit::loopback {
namespace {

// Runs ShownRows over the four sample rows with different filters and sorts. The result is a list
// of indexes into the rows, which stay in place themselves. The filter picks the rows, and the
// RowSort that SortAfterClick derives from the previous one and the clicked column sets their
// order.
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
    // The narrowing copy is only for the message and suits these plain ASCII filters.
    EXPECT_EQ(ShownRows(rows, c.filter, {}), c.shown) << std::string(c.filter.begin(), c.filter.end());
  }
}

TEST(RowView, HeaderClicksSortTheShownRows) {
  const std::vector<RowData> rows = SampleRows();
  // Row 3 has an empty shown name and comes first, then fabrikam.MAIL, Weather and weather radar.
  RowSort sort = SortAfterClick({}, 0);
  EXPECT_EQ(ShownRows(rows, L"", sort), (std::vector<std::size_t>{3, 1, 0, 2})) << "by name, case ignored";
  // A second click on the same column reverses the order.
  sort = SortAfterClick(sort, 0);
  EXPECT_TRUE(sort.descending);
  EXPECT_EQ(ShownRows(rows, L"", sort), (std::vector<std::size_t>{2, 0, 1, 3}));
  // Column 1 sorts by SID: the endings 10, 20, 30 and 40 belong to rows 1, 2, 0 and 3.
  sort = SortAfterClick(sort, 1);
  EXPECT_FALSE(sort.descending) << "another column starts ascending";
  EXPECT_EQ(ShownRows(rows, L"", sort), (std::vector<std::size_t>{1, 2, 0, 3}));
  EXPECT_EQ(ShownRows(rows, L"weather", SortAfterClick({}, 2)), (std::vector<std::size_t>{2, 0}))
      << "Blocked before Exempt, filtered";
  EXPECT_EQ(ShownRows(rows, L"", SortAfterClick({}, 2)), (std::vector<std::size_t>{1, 2, 0, 3}))
      << "equal keys keep the enumeration's order";
}

}  // namespace
}  // namespace trembit::loopback
