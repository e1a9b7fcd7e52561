// "--list": one four-field line per AppContainer, and the bytes a file or a
// pipe receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/listing.h"

namespace trembit::loopback {
namespace {

TEST(ListLines, FourTabSeparatedFieldsPerAppContainer) {
  const std::vector<AppContainerEntry> entries = {
      {.display_name = L"\u00dcn\u00efcode App", .container_name = L"pkg.one", .sid_text = L"S-1-15-2-1"},
      {.display_name = L"", .container_name = L"pkg.two", .sid_text = L"S-1-15-2-2"},
      {.display_name = L"No SID", .container_name = L"pkg.nosid", .sid_text = L""},
      {.display_name = L"Tab\there,\r\nline", .container_name = L"pkg\x7f", .sid_text = L"S-1-15-2-4"},
      {.display_name = L"Same SID again", .container_name = L"pkg.dup", .sid_text = L"S-1-15-2-1"},
  };
  // The configuration may hold SIDs without an AppContainer; they are not listed.
  const std::vector<std::wstring> configured = {L"S-1-15-2-9", L"S-1-15-2-1", L"S-1-15-2-4"};
  EXPECT_EQ(ListLines(entries, configured), (std::vector<std::wstring>{
                                                L"S-1-15-2-1\tpkg.one\t\u00dcn\u00efcode App\tExempt",
                                                L"S-1-15-2-2\tpkg.two\t\tBlocked",
                                                L"\tpkg.nosid\tNo SID\tBlocked",
                                                L"S-1-15-2-4\tpkg \tTab here,  line\tExempt",
                                                L"S-1-15-2-1\tpkg.dup\tSame SID again\tExempt",
                                            }));
  EXPECT_EQ(ListLines(entries, {}).back(), L"S-1-15-2-1\tpkg.dup\tSame SID again\tBlocked");
  EXPECT_EQ(ListLines({}, configured), std::vector<std::wstring>{});
  // An empty SID text is no SID, even when the configuration holds one.
  EXPECT_EQ(ListLines({entries[2]}, {L""}), std::vector<std::wstring>{L"\tpkg.nosid\tNo SID\tBlocked"});
}

TEST(ListLines, RedirectedAsUtf8WithCrLf) {
  // The system's text is UTF-16: U+1F600 arrives as a surrogate pair.
  const std::wstring smiley{wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(RedirectedBytes({L"S-1-15-2-1\t\u00dc\u20ac" + smiley + L"\tExempt", L""}),
            "S-1-15-2-1\t\xC3\x9C\xE2\x82\xAC\xF0\x9F\x98\x80\tExempt\r\n\r\n");
  EXPECT_EQ(RedirectedBytes({std::wstring(1, wchar_t(0xD800))}), "\xEF\xBF\xBD\r\n");
  EXPECT_EQ(RedirectedBytes({}), "");
}

}  // namespace
}  // namespace trembit::loopback
