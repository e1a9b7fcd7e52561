// The write plans of adding and removing one SID, and the status lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "logic/exemptions.h"

namespace trembit::loopback {
namespace {

// Pairs as the configuration holds them: nullopt stands for a null, invalid
// or unconvertible SID.
const ConfiguredPairs kPairs = {L"S-1-15-2-1", std::nullopt, L"S-1-15-2-3", L"S-1-15-2-1"};

// kept_pairs holds indexes into the configured pairs, not SIDs. An addition must keep all four,
// even the null pair at 1 and the repeated SID at 3, so that it alters nothing but the appended
// target.
TEST(WritePlans, AddingKeepsEveryPairAndAppendsTarget) {
  const auto plan = PlanAddition(kPairs, L"S-1-15-2-9");
  // Stops the test here if there is no plan, since the next lines dereference the optional.
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_pairs, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(plan->append_target);

  EXPECT_FALSE(PlanAddition(kPairs, L"S-1-15-2-3")) << "already configured: no write";
  const auto into_empty = PlanAddition({}, L"S-1-15-2-9");
  ASSERT_TRUE(into_empty);
  EXPECT_TRUE(into_empty->kept_pairs.empty());
}

TEST(WritePlans, RemovingDropsTargetEverywhereAndUnusablePairs) {
  // S-1-15-2-1 sits at 0 and 3 and the unusable pair at 1, so only index 2 survives.
  const auto plan = PlanRemoval(kPairs, L"S-1-15-2-1");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_pairs, (std::vector<std::size_t>{2}));
  EXPECT_FALSE(plan->append_target);

  // A plan that keeps nothing is not the same as no plan: the first asks for a write of the empty
  // list, the second for no write.
  const auto last = PlanRemoval({L"S-1-15-2-3"}, L"S-1-15-2-3");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->kept_pairs.empty()) << "removing the last SID writes an empty list";

  EXPECT_FALSE(PlanRemoval(kPairs, L"S-1-15-2-9")) << "not configured: no write";
  EXPECT_FALSE(PlanRemoval({}, L"S-1-15-2-1"));
  EXPECT_FALSE(PlanRemoval(kPairs, L"s-1-15-2-3")) << "comparison is case-sensitive";
}

TEST(StatusLines, NamesFromFirstMatchingEntry) {
  const std::vector<AppContainerEntry> entries = {
      {.display_name = L"Display", .container_name = L"pkg.one", .sid_text = L"S-1-15-2-1"},
      {.display_name = L"", .container_name = L"pkg.two", .sid_text = L"S-1-15-2-2"},
      {.display_name = L"", .container_name = L"", .sid_text = L"S-1-15-2-3"},
      {.display_name = L"Second", .container_name = L"pkg.dup", .sid_text = L"S-1-15-2-1"},
  };
  // The lines follow this order, not that of the entries. S-1-15-2-9 has no entry and S-1-15-2-3
  // has one without names, so both stand alone; S-1-15-2-1 has two entries and takes "Display"
  // from the earlier.
  const std::vector<std::wstring> configured = {L"S-1-15-2-3", L"S-1-15-2-2", L"S-1-15-2-9", L"S-1-15-2-1"};
  EXPECT_EQ(StatusLines(configured, &entries),
            (std::vector<std::wstring>{L"S-1-15-2-3", L"S-1-15-2-2\tpkg.two", L"S-1-15-2-9", L"S-1-15-2-1\tDisplay"}));
  EXPECT_EQ(StatusLines(configured, nullptr), configured) << "no enumeration: SIDs alone";
}

}  // namespace
}  // namespace trembit::loopback
