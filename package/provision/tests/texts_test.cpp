// The provisioning's pure pieces: the key's written form, the descriptors,
// the service's environment, the shortcut's run-as bit and the running
// programs' refusal.
#include <gtest/gtest.h>

#include <array>

#include "descriptors.h"
#include "key_text.h"
#include "running_programs.h"
#include "service_environment.h"
#include "shortcut_header.h"
#include "trembit/expected_gtest.h"

namespace trembit::provision {
namespace {

// 8 digits and 56 more make the 64 of a key. The first 8 are the written form of the four bytes in
// the test below.
const std::string kKey = "00ab10ff" + std::string(56, '7');

TEST(KeyTextTest, WrittenFormIsLowercaseHexadecimal) {
  // 0x00 checks that a small byte still gets two digits, 0xab that letters are lowercase, and 0xff
  // that a high byte is not taken as negative.
  const std::array<unsigned char, 4> bytes = {0x00, 0xab, 0x10, 0xff};
  EXPECT_EQ(KeyText(bytes), "00ab10ff");
  EXPECT_EQ(KeyInFile(kKey), kKey);
  // The first four have 0, 63, 65 and 65 characters and fail by length. The last three have
  // exactly 64 and fail by one character or more: uppercase letters, a 'g' and a NUL at the end.
  for (const std::string& bad : {std::string(), kKey.substr(1), kKey + "\n", kKey + "0", "00AB10FF" + kKey.substr(8),
                                 std::string(63, '0') + "g", std::string(63, '0') + '\0'}) {
    EXPECT_EQ(KeyInFile(bad), std::nullopt) << bad;
  }
}

TEST(DescriptorsTest, NameOnlySystemAdministratorsAndTheUsers) {
  // value_or("") turns a fault into an empty text, so it shows as a mismatch rather than as access
  // to a missing value.
  EXPECT_EQ(KeyFileDescriptor("S-1-5-21-1-2-3-1001").value_or(""),
            "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)");
  EXPECT_EQ(DataFolderDescriptor("S-1-5-32-545").value_or(""),
            "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;S-1-5-32-545)");
  EXPECT_EQ(ServiceKeyDescriptor(), "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
}

TEST(DescriptorsTest, TakeNothingButASid) {
  for (const char* sid : {"S-1-5-18", "S-1-5-32-545", "S-1-5-21-3623811015-3361044348-30300820-1013"}) {
    EXPECT_TRUE(IsSidText(sid)) << sid;
  }
  // An account name, a SID with an ACE after it, and broken forms.
  for (const char* text : {"", "BU", "Trembit Users", "S-1-5", "S-1-5-", "S-1--5-18", "S-2-5-18", "s-1-5-18",
                           "S-1-5-18)(A;;FA;;;WD", "S-1-5-18 ", "S-1-5-99999999999"}) {
    // The SID is pasted into SDDL text, so its form is the only guard: "S-1-5-18)(A;;FA;;;WD"
    // would close the entry and add one that gives Everyone full access. "BU" is a valid SDDL
    // alias but no SID text, "S-1-5" has no subauthority, and 99999999999 does not fit the 32 bits
    // of one.
    EXPECT_FALSE(IsSidText(text)) << text;
    EXPECT_EQ(KeyFileDescriptor(text), Unexpected("not a SID: " + std::string(text)));
  }
}

TEST(ServiceEnvironmentTest, HoldsTheKeyAndTheCoreFolder) {
  EXPECT_EQ(ServiceEnvironment(kKey, "C:\\Program Files\\Trembit\\core").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"HELPER_AUTH_KEY=" + kKey,
                                      "HELPER_ALLOWED_CORE_DIR=C:\\Program Files\\Trembit\\core"}));
  // "00" is hexadecimal but has 2 digits instead of 64.
  EXPECT_EQ(ServiceEnvironment("00", "C:\\c"), Unexpected("the key is not 64 lowercase hexadecimal digits"));
  EXPECT_EQ(ServiceEnvironment(kKey, ""), Unexpected("the core folder is empty"));
  // A ';' would make the helper read two folders.
  EXPECT_EQ(ServiceEnvironment(kKey, "C:\\a;C:\\b"),
            Unexpected("the core folder may hold no NUL and no ';': C:\\a;C:\\b"));
  // The length of 6 is given because the literal holds a NUL, at which a plain conversion would
  // stop after "C:\a". In the registry value a NUL would end the entry there too.
  EXPECT_FALSE(ServiceEnvironment(kKey, std::string("C:\\a\0b", 6)));
}

// A shell link's header as Windows writes it, flags 0x0000009b.
std::string LinkHeader() {
  // The 0x4C bytes of the header and 8 more, so the file does not end exactly where the header
  // does.
  std::string file(0x4C + 8, '\0');
  // 21 bytes: 4 of size, 16 of class id and the lowest byte of LinkFlags at offset 0x14. The class
  // id's first three fields are stored little-endian, which is why 00021401 appears as 01 14 02
  // 00.
  const unsigned char start[] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46, 0x9b};
  std::copy(std::begin(start), std::end(start), file.begin());
  return file;
}

TEST(ShortcutHeaderTest, SetsOnlyTheRunAsBit) {
  std::string link = LinkHeader();
  EXPECT_FALSE(RunsAsAdministrator(link));
  ASSERT_TRUE(Succeeded(MarkRunAsAdministrator(link)));
  EXPECT_TRUE(RunsAsAdministrator(link));
  std::string expected = LinkHeader();
  // LinkFlags is little-endian from 0x14, so bit 0x2000 lies in the second byte, 0x15, as 0x20.
  // The 0x9b before it must stay.
  expected[0x15] = 0x20;  // 0x0000209b
  EXPECT_EQ(link, expected);
  ASSERT_TRUE(Succeeded(MarkRunAsAdministrator(link)));  // twice: the same file
  EXPECT_EQ(link, expected);
}

TEST(ShortcutHeaderTest, RefusesWhatIsNoShellLink) {
  std::string other_class = LinkHeader();
  other_class[4] = 0x02;
  // Empty, one byte short of a header, a wrong class id, and long enough but with the wrong start.
  // Each is a copy, because MarkRunAsAdministrator changes the string it is given.
  for (std::string file : {std::string(), LinkHeader().substr(0, 0x4B), other_class, std::string(0x60, 'x')}) {
    const std::string before = file;
    EXPECT_EQ(MarkRunAsAdministrator(file), Unexpected("not a shell link (.lnk) file"));
    // A refusal must leave the bytes as they were.
    EXPECT_EQ(file, before);
    EXPECT_FALSE(RunsAsAdministrator(file));
  }
}

TEST(RunningProgramsTest, MatchesThePathsAsWindowsDoes) {
  const std::vector<RunningProcess> processes = {
      {7, "C:\\Program Files\\Trembit\\Trembit.exe"},
      {8, "C:\\Other\\Trembit.exe"},
      {9, "\\\\?\\C:\\PROGRAM FILES\\TREMBIT\\TrembitLoopbackManager.exe"},
      {10, "C:\\Program Files\\Trembit\\helper.exe"},
  };
  const std::vector<std::string> programs = {"c:/program files/trembit/trembit.exe",
                                             "C:\\Program Files\\Trembit\\TrembitLoopbackManager.exe"};
  EXPECT_EQ(FindRunning(processes, programs), (std::vector<RunningProcess>{processes[0], processes[2]}));
  EXPECT_TRUE(FindRunning(processes, {"C:\\Program Files\\Trembit\\core\\testcore.exe"}).empty());
}

TEST(RunningProgramsTest, RefusalNamesEachProcess) {
  EXPECT_EQ(RefusalText({{7, "C:\\T\\Trembit.exe"}}),
            "Close Trembit.exe (process 7), then run the installation again: Trembit cannot be changed or removed "
            "while it runs.");
  // Several processes are joined by commas with "and" before the last, and "it runs" becomes "they
  // run". Two processes of one program are both named, since each has to be closed.
  EXPECT_EQ(RefusalText({{7, "C:\\T\\Trembit.exe"}, {8, "C:\\T\\Trembit.exe"}, {9, "C:\\T\\L.exe"}}),
            "Close Trembit.exe (process 7), Trembit.exe (process 8) and L.exe (process 9), then run the installation "
            "again: Trembit cannot be changed or removed while they run.");
}

}  // namespace
}  // namespace trembit::provision
