/*
 * Runs CheckCorePath against a file system held in tables, so links, missing items and unset
 * settings can be staged without touching a disk. The fixture starts with one protected directory
 * and a valid core in it, and each test changes the tables before asking for a verdict. Verdicts
 * are compared as whole strings, and the log of probe calls shows which questions were asked and
 * in what order. The splitting of the directory setting is tested separately, without the probe.
 */
#include "ops/core_path_policy.h"

#include <gtest/gtest.h>

#include <map>

#include "trembit/utf.h"

namespace trembit::helper::ops {
namespace {

constexpr std::uint32_t kDirectory = 0x10;
// The name-surrogate bit is 0x20000000. 0xA000000C and 0xA0000003 have it set, 0x80000013 does
// not, and the link tests turn on that difference.
constexpr std::uint32_t kSymlinkTag = 0xA000000C;   // name surrogate
constexpr std::uint32_t kJunctionTag = 0xA0000003;  // name surrogate
constexpr std::uint32_t kDedupTag = 0x80000013;     // a reparse point that is no link

// A file system in a table: own attributes per path as written, final paths
// per path (case-insensitive like the real one), and what the probe was asked.
// The core file, once opened, answers for itself ("final core file").
class FakeProbe final : public CorePathProbe {
 public:
  // Looked up by exact spelling, unlike finals, so a test that spells a path in another letter
  // case must add its own entries here.
  std::map<std::wstring, OwnAttributes> items;
  std::map<std::wstring, std::wstring> finals;  // keys in lower case
  std::optional<std::string> setting;
  std::optional<std::wstring> executable = L"C:\\Program Files\\Trembit\\helper.exe";
  // Only the four path calls are logged; reading the setting or the executable leaves no trace.
  std::vector<std::wstring> asked;

  Expected<OwnAttributes> OpenCoreFile(const std::wstring& path) override {
    asked.push_back(L"open " + path);
    // Remembered even if the lookup then fails, because CoreFileFinalPath takes no path and
    // answers for the file opened last.
    opened = path;
    return Attributes(path);
  }
  Expected<std::wstring> CoreFileFinalPath() override {
    asked.emplace_back(L"final core file");
    return Final(opened);
  }
  Expected<OwnAttributes> GetOwnAttributes(const std::wstring& path) override {
    asked.push_back(L"attributes " + path);
    return Attributes(path);
  }
  Expected<std::wstring> FinalPath(const std::wstring& path) override {
    asked.push_back(L"final " + path);
    return Final(path);
  }
  std::optional<std::string> AllowedCoreDirSetting() override { return setting; }
  std::optional<std::wstring> OwnExecutable() override { return executable; }

  void AddFile(const std::wstring& path, const std::wstring& final_form) {
    // Neither the directory nor the reparse bit is set, and the tag is 0: a plain file.
    items[path] = {0x20, 0};
    finals[Lower(path)] = final_form;
  }
  void AddDir(const std::wstring& path, const std::wstring& final_form) {
    items[path] = {kDirectory, 0};
    finals[Lower(path)] = final_form;
  }
  // Folds only A to Z and leaves separators alone, so "c:/apps/core/" and "C:\Apps\Core" remain
  // different keys in finals.
  static std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
    return s;
  }

 private:
  Expected<OwnAttributes> Attributes(const std::wstring& path) {
    auto found = items.find(path);
    // The error text matters: tests expect it back in parentheses after the path that failed.
    if (found == items.end()) return Unexpected("File not found. (os error 2)");
    return found->second;
  }
  Expected<std::wstring> Final(const std::wstring& path) {
    auto found = finals.find(Lower(path));
    if (found == finals.end()) return Unexpected("Path not found. (os error 3)");
    return found->second;
  }
  std::wstring opened;
};

class CorePathPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stray spaces and empty entries surround the one real directory, so every test using this
    // default also relies on the splitting and trimming.
    fs.setting = "  ; C:\\Apps\\Core ;;";
    fs.AddDir(L"C:\\Apps\\Core", L"\\\\?\\C:\\Apps\\Core");
    fs.AddFile(L"C:\\Apps\\Core\\core.exe", L"\\\\?\\C:\\Apps\\Core\\core.exe");
  }
  // Folds both outcomes into one string. The "accepted " prefix keeps a resolved path from being
  // mistaken for an error text.
  std::string ErrorOf(std::string_view path) {
    auto result = CheckCorePath(path, fs);
    return result ? "accepted " + ToUtf8Lossy(result.value()) : result.error();
  }
  FakeProbe fs;
};

// "C:core.exe" is relative to the drive's current directory and "\core.exe" to the current drive,
// so neither is absolute. The ".." path would collapse to the protected core, yet is refused on
// its text alone.
TEST_F(CorePathPolicy, SyntaxRefusalsComeBeforeAnyFileSystemQuestion) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"C:core.exe", "core path must be absolute"},
      {"\\core.exe", "core path must be absolute"},
      {"core.exe", "core path must be absolute"},
      {"", "core path must be absolute"},
      {"C:\\Apps\\..\\Apps\\Core\\core.exe", "core path must not contain '..'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.path), c.error) << c.path;
  EXPECT_TRUE(fs.asked.empty());
}

TEST_F(CorePathPolicy, AcceptsACoreDirectlyInAProtectedDirectoryInAnyLetterCase) {
  // The fixture's entries do not match this spelling in items, but its finals do, since those keys
  // are lower case.
  fs.items[L"c:\\apps\\CORE\\core.exe"] = {0x20, 0};
  fs.items[L"c:\\apps\\CORE"] = {kDirectory, 0};
  // The accepted path is the resolved form, with the file system's letter case rather than the
  // caller's.
  EXPECT_EQ(ErrorOf("c:\\apps\\CORE\\core.exe"), "accepted \\\\?\\C:\\Apps\\Core\\core.exe");
  // The file opened and its parent looked at, as written; then the open
  // file's final path, then the one protected directory's.
  EXPECT_EQ(fs.asked, (std::vector<std::wstring>{L"open c:\\apps\\CORE\\core.exe", L"attributes c:\\apps\\CORE",
                                                 L"final core file", L"final C:\\Apps\\Core"}));
}

TEST_F(CorePathPolicy, RefusesLinksAtTheFileAndItsParentButFollowsThemFurtherUp) {
  fs.items[L"C:\\Apps\\Core\\core.exe"] = {0x20 | kAttributeReparsePoint, kSymlinkTag};
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\core.exe"),
            "core path must not be a link or reparse point: C:\\Apps\\Core\\core.exe");

  // The file is made plain again so that the next refusal can only come from its parent.
  fs.items[L"C:\\Apps\\Core\\core.exe"] = {0x20, 0};
  fs.items[L"C:\\Apps\\Core"] = {kDirectory | kAttributeReparsePoint, kJunctionTag};
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\core.exe"), "core path must not be a link or reparse point: C:\\Apps\\Core");

  // A reparse point without the name-surrogate bit is no link.
  fs.items[L"C:\\Apps\\Core"] = {kDirectory | kAttributeReparsePoint, kDedupTag};
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\core.exe"), "accepted \\\\?\\C:\\Apps\\Core\\core.exe");

  // C:\Link is a junction to C:\Apps; only file and parent are examined, and
  // the resolution follows the link into the protected directory.
  fs.items[L"C:\\Link"] = {kDirectory | kAttributeReparsePoint, kJunctionTag};
  // Core itself is a plain directory here; only the grandparent is a link.
  fs.AddDir(L"C:\\Link\\Core", L"\\\\?\\C:\\Apps\\Core");
  fs.AddFile(L"C:\\Link\\Core\\core.exe", L"\\\\?\\C:\\Apps\\Core\\core.exe");
  EXPECT_EQ(ErrorOf("C:\\Link\\Core\\core.exe"), "accepted \\\\?\\C:\\Apps\\Core\\core.exe");
}

// Each step gets one stage further before failing: opening the file, reading the parent's
// attributes, then resolving the final path.
TEST_F(CorePathPolicy, FailuresNameTheItemAndTheSystemError) {
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\missing.exe"),
            "core path is not accessible: C:\\Apps\\Core\\missing.exe (File not found. (os error 2))");
  // Goes into items only, so the file opens while its parent is still unknown. Once the parent is
  // added below, the missing finals entry is what fails.
  fs.items[L"C:\\Elsewhere\\core.exe"] = {0x20, 0};
  EXPECT_EQ(ErrorOf("C:\\Elsewhere\\core.exe"),
            "core path is not accessible: C:\\Elsewhere (File not found. (os error 2))");
  fs.items[L"C:\\Elsewhere"] = {kDirectory, 0};
  EXPECT_EQ(ErrorOf("C:\\Elsewhere\\core.exe"),
            "core path cannot be resolved: C:\\Elsewhere\\core.exe (Path not found. (os error 3))");
  // Joined from pieces because a single literal would end at the NUL when converted to a string.
  // The message must repeat the path in full, NUL included.
  const std::string with_nul = std::string("C:\\Apps\\Core\\co") + '\0' + "re.exe";
  EXPECT_EQ(ErrorOf(with_nul),
            "core path is not accessible: " + with_nul + " (strings passed to WinAPI cannot contain NULs)");
}

TEST_F(CorePathPolicy, RootHasNoParentDirectory) {
  // The root has entries in both tables, so the refusal comes from the missing parent and not from
  // a failed lookup.
  fs.AddDir(L"C:\\", L"\\\\?\\C:\\");
  EXPECT_EQ(ErrorOf("C:\\"), "core path has no parent directory");
}

// A subdirectory of the protected directory is refused too: sharing its prefix is not enough.
TEST_F(CorePathPolicy, ContainmentIsEqualityOfResolvedDirectories) {
  fs.AddDir(L"C:\\Apps\\Core\\bin", L"\\\\?\\C:\\Apps\\Core\\bin");
  fs.AddFile(L"C:\\Apps\\Core\\bin\\core.exe", L"\\\\?\\C:\\Apps\\Core\\bin\\core.exe");
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\bin\\core.exe"),
            "core path is outside the protected directory: \\\\?\\C:\\Apps\\Core\\bin");

  // Entries are compared after resolution: "/" separators, a trailing
  // separator, other letter case; a missing entry is skipped.
  fs.finals[FakeProbe::Lower(L"c:/apps/core/")] = L"\\\\?\\C:\\Apps\\Core";
  // The first entry has no final path, so its lookup fails and the second must still be tried.
  fs.setting = "C:\\Missing;c:/apps/core/";
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\core.exe"), "accepted \\\\?\\C:\\Apps\\Core\\core.exe");
}

TEST_F(CorePathPolicy, WithoutProtectedEntriesTheHelpersOwnDirectoryCounts) {
  fs.AddDir(L"C:\\Program Files\\Trembit", L"\\\\?\\C:\\Program Files\\Trembit");
  fs.AddFile(L"C:\\Program Files\\Trembit\\core.exe", L"\\\\?\\C:\\Program Files\\Trembit\\core.exe");
  // Only separators, only white space (U+3000 included) and no setting at all must behave alike.
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(";;"), std::optional<std::string>(" \t\u3000 "), std::optional<std::string>()}) {
    fs.setting = setting;
    EXPECT_EQ(ErrorOf("C:\\Program Files\\Trembit\\core.exe"), "accepted \\\\?\\C:\\Program Files\\Trembit\\core.exe");
    // The fallback replaces the fixture's directory, so the core accepted elsewhere is refused
    // here.
    EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\core.exe"),
              "core path is outside the protected directory: \\\\?\\C:\\Apps\\Core");
  }
  fs.setting.reset();
  // With neither a setting nor an executable path there is no protected directory left, and the
  // check must refuse rather than accept everything.
  fs.executable.reset();
  EXPECT_EQ(ErrorOf("C:\\Apps\\Core\\core.exe"), "core path is outside the protected directory: \\\\?\\C:\\Apps\\Core");
}

// Trimming affects only the ends of an entry: the no-break, em and ideographic spaces go, while
// the space inside "with space" stays. Empty entries are dropped, so ";;" and "" both give an
// empty list.
TEST(AllowedDirs, SplitAtSemicolonsAndTrimUnicodeWhiteSpace) {
  const struct {
    const char* setting;
    std::vector<std::wstring> dirs;
  } cases[] = {
      {"  ; C:\\Apps\\Core ;;", {L"C:\\Apps\\Core"}},
      {"C:\\a;D:\\b", {L"C:\\a", L"D:\\b"}},
      {"\u00a0\u2003C:\\with space\u3000\n", {L"C:\\with space"}},
      {";;", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAllowedDirs(c.setting), c.dirs) << c.setting;
}

}  // namespace
}  // namespace trembit::helper::ops
