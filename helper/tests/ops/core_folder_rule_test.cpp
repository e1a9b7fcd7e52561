// The core folder rule's walk and texts. Its verdicts over descriptors are a
// table of SDDL strings, made by the system's own parser
// (win/core_folder_check_test.cpp).
#include "ops/core_folder_rule.h"

#include <gtest/gtest.h>

namespace trembit::helper::ops {
namespace {

using Items = std::vector<std::pair<std::wstring, CoreItem>>;

// The vectors compare in order, so the walk must go from the file upwards. The kind depends on
// distance: the file itself, then its direct parent as kCoreFolder, then each further ancestor as
// kFolderAbove. The prefix stays on every path.
TEST(CoreFolderItems, TheFileItsFolderAndEveryFolderUpToTheRoot) {
  EXPECT_EQ(CoreFolderItems(L"\\\\?\\C:\\Program Files\\Trembit\\core\\core.exe"),
            (Items{{L"\\\\?\\C:\\Program Files\\Trembit\\core\\core.exe", CoreItem::kCoreFile},
                   {L"\\\\?\\C:\\Program Files\\Trembit\\core", CoreItem::kCoreFolder},
                   {L"\\\\?\\C:\\Program Files\\Trembit", CoreItem::kFolderAbove},
                   {L"\\\\?\\C:\\Program Files", CoreItem::kFolderAbove},
                   {L"\\\\?\\C:\\", CoreItem::kFolderAbove}}));
  // A file directly in the root makes the root its kCoreFolder, not a kFolderAbove, and the walk
  // ends there. The root keeps its trailing backslash, while deeper folders are listed without
  // one.
  EXPECT_EQ(CoreFolderItems(L"\\\\?\\C:\\core.exe"),
            (Items{{L"\\\\?\\C:\\core.exe", CoreItem::kCoreFile}, {L"\\\\?\\C:\\", CoreItem::kCoreFolder}}));
  // On a UNC path the share is the root: the walk stops at the share with its trailing backslash
  // and gives no entry for the server alone.
  EXPECT_EQ(CoreFolderItems(L"\\\\?\\UNC\\server\\share\\core\\core.exe"),
            (Items{{L"\\\\?\\UNC\\server\\share\\core\\core.exe", CoreItem::kCoreFile},
                   {L"\\\\?\\UNC\\server\\share\\core", CoreItem::kCoreFolder},
                   {L"\\\\?\\UNC\\server\\share\\", CoreItem::kFolderAbove}}));
}

TEST(CoreFolderRefusal, NamesThePathTheAccountAndWhatItMayDo) {
  using Kind = UntrustedChange::Kind;
  // Ends each UntrustedChangeText result, so the table holds only the part before it.
  const std::string tail =
      "; only SYSTEM, Administrators, TrustedInstaller and the account the helper runs as may own or change the "
      "core, its folder and the folders above it";
  const std::string users = "BUILTIN\\Users (S-1-5-32-545)";
  const struct {
    // Holds the kind, the account's SID and a rights mask. An empty SID with kOwner yields "names
    // no owner".
    UntrustedChange change;
    // The item picks the wording for the same bits: 0x2 | 0x4 reads "write to, append to" on the
    // core file, but "create files in and create folders in" on a folder.
    CoreItem item;
    std::string text;
  } cases[] = {
      {{Kind::kOwner, "S-1-5-32-545", 0},
       CoreItem::kFolderAbove,
       "core path is not protected: \\\\?\\C:\\x is owned by " + users},
      {{Kind::kOwner, "", 0}, CoreItem::kCoreFile, "core path is not protected: \\\\?\\C:\\x names no owner"},
      {{Kind::kNoDacl, "", 0},
       CoreItem::kCoreFolder,
       "core path is not protected: \\\\?\\C:\\x has no DACL, so everyone may change it"},
      {{Kind::kRights, "S-1-5-32-545", 0x2 | 0x4 | 0x10000},
       CoreItem::kCoreFile,
       "core path is not protected: " + users + " may write to, append to and delete \\\\?\\C:\\x"},
      {{Kind::kRights, "S-1-5-32-545", 0x2 | 0x4},
       CoreItem::kCoreFolder,
       "core path is not protected: " + users + " may create files in and create folders in \\\\?\\C:\\x"},
      {{Kind::kRights, "S-1-5-32-545", 0x40},
       CoreItem::kFolderAbove,
       "core path is not protected: " + users + " may delete or rename the contents of \\\\?\\C:\\x"},
      {{Kind::kRights, "S-1-5-32-545", 0x40000 | 0x80000},
       CoreItem::kFolderAbove,
       "core path is not protected: " + users + " may change the permissions of and take ownership of \\\\?\\C:\\x"},
  };
  // The account name is passed for every row, yet the texts for a missing owner or DACL must not
  // show it.
  for (const auto& c : cases) {
    EXPECT_EQ(UntrustedChangeText(c.change, c.item, "\\\\?\\C:\\x", users), c.text + tail);
  }
  // The system error goes in whole, so its own parentheses nest, and this text carries no tail.
  EXPECT_EQ(UnreadableSecurityText("\\\\?\\C:\\x", "Access denied. (os error 5)"),
            "core path permissions cannot be read: \\\\?\\C:\\x (Access denied. (os error 5))");
}

}  // namespace
}  // namespace trembit::helper::ops
