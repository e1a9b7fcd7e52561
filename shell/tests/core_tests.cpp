// Pure rules of the shell: argument conversion and the switches, placement
// scaling, crash-dump naming, shortcut matching, and the method-call bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "crash_dump_path.h"
#include "method_codec.h"
#include "placement.h"
#include "shortcut_rules.h"

namespace trembit::shell {
namespace {

// Feeds literal inputs to the shell's free functions and compares what comes back with literal
// answers. No fixture or state is shared, so the tests can run in any order. Most of the larger
// tests walk a table of cases with EXPECT checks, so one wrong row does not hide the rows after
// it, and each loop streams something about its row into the failure message.
struct Utf8Case {
  std::wstring input;
  std::string expected;
};

TEST(ArgumentConversion, ValidUtf16ConvertsAndInvalidGivesEmpty) {
  // An empty result stands both for empty input and for malformed input, and a bad unit rejects
  // the whole string: 'a' followed by 0xD83D gives "", not "a". The valid pair 0xD83D 0xDE00 joins
  // to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four UTF-8 bytes.
  const std::vector<Utf8Case> cases = {
      {L"", ""},
      {L"--exit", "--exit"},
      {std::wstring{L'h', 0x00E9}, "h\xC3\xA9"},
      {std::wstring{0x20AC}, "\xE2\x82\xAC"},
      {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // surrogate pair
      {std::wstring{L'a', 0xD83D}, ""},                    // high surrogate at the end
      {std::wstring{0xD83D, L'x'}, ""},                    // high surrogate, no low one
      {std::wstring{L'x', 0xDE00}, ""},                    // lone low surrogate
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8OrEmpty(c.input), c.expected) << "input length " << c.input.size();
  }
}

TEST(SingleInstanceSwitches, OnlyExactWholeArgumentsTurnTheCheckOff) {
  struct Case {
    std::vector<std::string> arguments;
    bool check_wanted;
  };
  // A switch counts at any position, as the row with "--restart" in second place shows. Letter
  // case, a trailing space, a value or a prefix each make it a different argument, which leaves
  // the check on.
  const std::vector<Case> cases = {
      {{}, true},
      {{"--exit"}, false},
      {{"--restart"}, false},
      {{"trembit://open", "--restart"}, false},
      {{"--EXIT"}, true},
      {{"--Restart"}, true},
      {{"--exit=1"}, true},
      {{"--exit "}, true},
      {{"x--restart"}, true},
      {{"-exit"}, true},
  };
  for (const Case& c : cases) {
    // The first row has no arguments, and front() on an empty vector is undefined, hence the test
    // before it.
    EXPECT_EQ(SingleInstanceCheckWanted(c.arguments), c.check_wanted)
        << (c.arguments.empty() ? "(none)" : c.arguments.front());
  }
}

TEST(Placement, ScalesByDpiAndTruncates) {
  struct Case {
    unsigned dpi;
    Placement expected;
  };
  // Sizes are given at 96 DPI and each field is multiplied by dpi / 96, so 1280 at 120 DPI is 1280
  // * 120 / 96 = 1600.
  const Placement logical{10, 10, 1280, 720};
  const std::vector<Case> cases = {
      {96, {10, 10, 1280, 720}},
      {120, {12, 12, 1600, 900}},   // 12.5 truncates to 12
      {144, {15, 15, 1920, 1080}},
      {168, {17, 17, 2240, 1260}},  // 17.5 truncates to 17
      {192, {20, 20, 2560, 1440}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleToDpi(logical, c.dpi), c.expected) << c.dpi;
  // Truncation is toward zero for negative origins too (a monitor left of the primary).
  EXPECT_EQ(ScaleToDpi({-10, -10, 1, 1}, 120), (Placement{-12, -12, 1, 1}));
}

TEST(CrashDumpPath, DirectoryFromLocalAppData) {
  EXPECT_EQ(CrashDumpDirectoryFor(L"C:\\Users\\u\\AppData\\Local"),
            L"C:\\Users\\u\\AppData\\Local\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpDirectoryFor(L"C:\\Users\\u\\AppData\\Local\\"),
            L"C:\\Users\\u\\AppData\\Local\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpDirectoryFor(L""), L"");
  // The limit applies to the input and leaves room for a terminator: size - 1 characters pass,
  // though the joined result is longer than that, and one more character gives an empty path.
  const std::wstring longest(kLocalAppDataBufferSize - 1, L'a');
  EXPECT_EQ(CrashDumpDirectoryFor(longest), longest + L"\\Trembit\\crash_dumps");
  EXPECT_EQ(CrashDumpDirectoryFor(longest + L"a"), L"");
}

TEST(CrashDumpPath, FileNameCarriesUnixMilliseconds) {
  // 2026-01-01 00:00:00.123 UTC.
  constexpr int64_t kMilliseconds = 1767225600123;
  EXPECT_EQ(CrashDumpFileName(L"D:\\dumps", kMilliseconds), L"D:\\dumps\\trembit_1767225600123.dmp");
  // The same instant as a file time: 100 ns ticks since 1601, sub-millisecond part dropped.
  const uint64_t ticks = 116444736000000000ULL + 17672256001239999ULL;
  // 17672256001239999 / 10000 is 1767225600123.9999, so rounding to nearest would give a value
  // ending in 124.
  EXPECT_EQ(UnixMillisecondsFromFileTime(ticks), kMilliseconds);
  EXPECT_EQ(UnixMillisecondsFromFileTime(116444736000000000ULL), 0);
}

TEST(ShortcutRules, TargetMatchesExecutableInAnyLetterCase) {
  const std::wstring exe = L"C:\\Program Files\\Trembit\\Trembit.exe";
  EXPECT_TRUE(IsSameExecutable(exe, exe));
  EXPECT_TRUE(IsSameExecutable(L"c:\\program files\\TREMBIT\\trembit.EXE", exe));
  EXPECT_FALSE(IsSameExecutable(L"C:\\Program Files\\Trembit\\Trembit.exe.bak", exe));
  EXPECT_FALSE(IsSameExecutable(L"C:\\Program Files\\Other\\Trembit.exe", exe));
  EXPECT_FALSE(IsSameExecutable(L"", exe));
}

TEST(ShortcutRules, SubfoldersSkipDotEntriesAndFiles) {
  EXPECT_TRUE(IsSubfolderToSearch(L"Trembit", true));
  // Only the exact names "." and ".." are skipped, so a check for a leading dot would fail here.
  EXPECT_TRUE(IsSubfolderToSearch(L"...", true));
  EXPECT_FALSE(IsSubfolderToSearch(L".", true));
  EXPECT_FALSE(IsSubfolderToSearch(L"..", true));
  EXPECT_FALSE(IsSubfolderToSearch(L"Trembit.lnk", false));
}

TEST(MethodCodec, PasteCallBytes) {
  EXPECT_EQ(EncodeMethodCallWithoutArguments("paste"),
            (std::vector<uint8_t>{0x07, 0x05, 'p', 'a', 's', 't', 'e', 0x00}));
}

TEST(MethodCodec, LongNamesUseWiderSizeForms) {
  struct Case {
    size_t length;
    std::vector<uint8_t> size_bytes;
  };
  // Lengths up to 253 fit in one byte. 254 and 255 are markers for a two-byte and a four-byte
  // size, low byte first, so a length of 254 already needs the wider form.
  const std::vector<Case> cases = {
      {253, {253}},
      {254, {254, 254, 0}},
      {0x1234, {254, 0x34, 0x12}},
      {0x10000, {255, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = EncodeMethodCallWithoutArguments(std::string(c.length, 'm'));
    // This has to be an ASSERT, because the iterator range below would run past the end of a
    // shorter result.
    ASSERT_EQ(bytes.size(), 1 + c.size_bytes.size() + c.length + 1) << c.length;
    EXPECT_EQ(bytes.front(), 0x07);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 1 + c.size_bytes.size()),
              c.size_bytes)
        << c.length;
    EXPECT_EQ(bytes.back(), 0x00);
  }
}

}  // namespace
}  // namespace trembit::shell
