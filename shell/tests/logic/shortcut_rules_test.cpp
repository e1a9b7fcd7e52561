// Shortcut matching and the Start-menu walk over an in-memory file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "logic/shortcut_rules.h"

namespace trembit::shell {
namespace {

TEST(ShortcutRules, TargetMatchesExecutableInAnyLetterCase) {
  const std::wstring exe = L"C:\\Program Files\\Trembit\\Trembit.exe";
  EXPECT_TRUE(IsSameExecutable(exe, exe));
  EXPECT_TRUE(IsSameExecutable(L"c:\\program files\\TREMBIT\\trembit.EXE", exe));
  EXPECT_FALSE(IsSameExecutable(L"C:\\Program Files\\Trembit\\Trembit.exe.bak", exe));
  EXPECT_FALSE(IsSameExecutable(L"C:\\Program Files\\Other\\Trembit.exe", exe));
  EXPECT_FALSE(IsSameExecutable(L"", exe));
}

// File attributes and reparse tags as Windows reports them.
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kFile = 0x20;
constexpr uint32_t kReparse = 0x400;
constexpr uint32_t kJunctionTag = 0xA0000003;   // IO_REPARSE_TAG_MOUNT_POINT
constexpr uint32_t kSymlinkTag = 0xA000000C;    // IO_REPARSE_TAG_SYMLINK
constexpr uint32_t kCloudFileTag = 0x9000001A;  // a placeholder folder, not an alias

TEST(ShortcutRules, SubfoldersSkipDotEntriesFilesJunctionsAndLinks) {
  struct Case {
    FolderEntry entry;
    bool searched;
  };
  const std::vector<Case> cases = {
      {.entry = {.name = L"Trembit", .attributes = kDirectory}, .searched = true},
      {.entry = {.name = L"...", .attributes = kDirectory}, .searched = true},
      {.entry = {.name = L"OneDrive folder", .attributes = kDirectory | kReparse, .reparse_tag = kCloudFileTag},
       .searched = true},
      {.entry = {.name = L".", .attributes = kDirectory}, .searched = false},
      {.entry = {.name = L"..", .attributes = kDirectory}, .searched = false},
      {.entry = {.name = L"Trembit.lnk", .attributes = kFile}, .searched = false},
      {.entry = {.name = L"loop", .attributes = kDirectory | kReparse, .reparse_tag = kJunctionTag}, .searched = false},
      {.entry = {.name = L"link", .attributes = kDirectory | kReparse, .reparse_tag = kSymlinkTag}, .searched = false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSubfolderToSearch(c.entry), c.searched) << c.entry.name;
}

// A file system held in memory: folder path -> entries. A junction's listing
// is its target's, as the real file system shows it, so a junction to a
// parent is a loop; a search that follows it never ends, and the fake stops it
// with an exception once the path grows absurdly deep.
class FakeFolders : public FolderLister {
 public:
  std::map<std::wstring, std::vector<FolderEntry>> folders;
  std::map<std::wstring, std::wstring> junction_targets;
  std::vector<std::wstring> listed;

  std::vector<FolderEntry> List(const std::wstring& folder, const std::wstring& pattern) override {
    if (std::count(folder.begin(), folder.end(), L'\\') > 20) throw std::runtime_error("loop");
    listed.push_back(folder + L" " + pattern);
    std::vector<FolderEntry> matching;
    for (const FolderEntry& entry : folders[Resolve(folder)]) {
      if (pattern == L"*" || entry.name.ends_with(L".lnk")) matching.push_back(entry);
    }
    return matching;
  }

 private:
  std::wstring Resolve(const std::wstring& folder) const {
    for (const auto& [junction, target] : junction_targets) {
      if (folder.starts_with(junction)) return Resolve(target + folder.substr(junction.size()));
    }
    return folder;
  }
};

TEST(ShortcutSearch, VisitsNestedShortcutsButNeverFollowsJunctionsOrLinks) {
  FakeFolders fs;
  fs.folders[L"P"] = {{L"Trembit.lnk", kFile, 0},
                      {L"Trembit", kDirectory, 0},
                      {L"loop", kDirectory | kReparse, kJunctionTag},
                      {L"elsewhere", kDirectory | kReparse, kSymlinkTag}};
  fs.folders[L"P\\Trembit"] = {{L"Uninstall.lnk", kFile, 0}, {L"deeper", kDirectory, 0}};
  fs.folders[L"P\\Trembit\\deeper"] = {{L"Deep.lnk", kFile, 0}};
  fs.folders[L"Other"] = {{L"Foreign.lnk", kFile, 0}};
  fs.junction_targets[L"P\\loop"] = L"P";
  fs.junction_targets[L"P\\elsewhere"] = L"Other";

  std::vector<std::wstring> visited;
  ForEachShortcut(L"P", true, fs, [&](const std::wstring& shortcut) { visited.push_back(shortcut); });
  EXPECT_EQ(visited, (std::vector<std::wstring>{L"P\\Trembit.lnk", L"P\\Trembit\\Uninstall.lnk",
                                                L"P\\Trembit\\deeper\\Deep.lnk"}));

  // The desktop is searched flat: its own shortcuts only, no sub-folder listed.
  fs.listed.clear();
  visited.clear();
  ForEachShortcut(L"P", false, fs, [&](const std::wstring& shortcut) { visited.push_back(shortcut); });
  EXPECT_EQ(visited, (std::vector<std::wstring>{L"P\\Trembit.lnk"}));
  EXPECT_EQ(fs.listed, (std::vector<std::wstring>{L"P *.lnk"}));
}

}  // namespace
}  // namespace trembit::shell
