// The provisioning's Win32 side, run under Wine in the test prefix: what it
// makes, writes and reads back. Wine keeps no descriptor set on a file, so
// for files and folders only the calls run here (their SDDL is pinned by
// texts_test.cpp); registry descriptors it keeps, and they are read back.
// The local group functions are Wine stubs (NetLocalGroupAdd keeps nothing)
// and are exercised on Windows only.
#include "win/windows_system.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "descriptors.h"
#include "key_text.h"
#include "shortcut_header.h"
#include "trembit/expected_gtest.h"
#include "trembit/utf.h"
#include "trembit/win/com_ptr.h"
#include "trembit/win/owners.h"
#include "trembit/win/system_text.h"
#include "win/process_list.h"

namespace trembit::provision {
namespace {

namespace fs = std::filesystem;

// The built-in Users group, whose SID is the same on every Windows machine, so no account has to
// be looked up or made.
const std::string kUsersSid = "S-1-5-32-545";

// The value of an outcome; an error fails the test and shows itself.
template <typename T>
T ValueOf(const Expected<T>& outcome) {
  if (!outcome) {
    // ADD_FAILURE does not end the test: it goes on with an empty value, so later checks may fail
    // as well.
    ADD_FAILURE() << "error: " << outcome.error();
    return T{};
  }
  return *outcome;
}

std::string ReadBytes(const fs::path& file) {
  // Binary mode keeps line ends as they are, so sizes and bytes can be compared. A file that
  // cannot be opened reads as empty.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A folder of this test's own, removed at the end.
class ScratchFolder : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("trembit-provision-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail a test that has passed.
    fs::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return ToUtf8Lossy((root_ / name).wstring()); }

  fs::path root_;
  WindowsSystem system_;
};

// Walks one folder through its whole life, and each step relies on the state left by the one
// before, so the order of the calls is part of the test.
TEST_F(ScratchFolder, DataFolderAndKeyFileAreMadeReadAndRemoved) {
  const std::string folder = Path("Trembit");
  const std::string key_file = folder + "\\helper.key";
  EXPECT_EQ(ValueOf(system_.StateOf(folder)), FolderState::kAbsent);
  ASSERT_TRUE(Succeeded(system_.MakeFolder(folder, DataFolderDescriptor(kUsersSid).value_or(""))));
  EXPECT_EQ(ValueOf(system_.StateOf(folder)), FolderState::kPlainFolder);
  // MakeFolder fails on a folder that exists. One that appears after StateOf answered kAbsent is
  // thus not taken for the install's own.
  EXPECT_FALSE(system_.MakeFolder(folder, DataFolderDescriptor(kUsersSid).value_or("")));  // made once
  EXPECT_TRUE(Succeeded(system_.SecureFolder(folder, DataFolderDescriptor(kUsersSid).value_or(""))));

  // The folder is there but the file is not: that is an answer without a value, not an error.
  EXPECT_EQ(ValueOf(system_.ReadSmallFile(key_file)), std::optional<std::string>());
  const std::string first(64, 'a');
  const std::string second(64, 'b');
  ASSERT_TRUE(Succeeded(system_.WriteSecretFile(key_file, first, KeyFileDescriptor(kUsersSid).value_or(""))));
  EXPECT_EQ(ValueOf(system_.ReadSmallFile(key_file)), std::optional(first));
  // The file exists by now, so this write has to replace it; the next check reads the bytes
  // without going through the class under test.
  ASSERT_TRUE(Succeeded(system_.WriteSecretFile(key_file, second, KeyFileDescriptor(kUsersSid).value_or(""))));
  EXPECT_EQ(ReadBytes(key_file), second);
  // A file left beside the key file would later keep RemoveEmptyFolder from removing the folder.
  EXPECT_FALSE(fs::exists(key_file + ".new"));

  // The stream is a temporary and closes at the end of the statement, so the file is complete and
  // no longer open when the folder is to be removed.
  std::ofstream(folder + "\\foreign.txt") << "not the install's";
  EXPECT_EQ(system_.RemoveEmptyFolder(folder),
            Unexpected(folder + " is left in place: it holds what the install did not make"));
  fs::remove(folder + "\\foreign.txt");
  EXPECT_TRUE(Succeeded(system_.RemoveFile(key_file)));
  EXPECT_TRUE(Succeeded(system_.RemoveFile(key_file)));  // gone already: no failure
  EXPECT_TRUE(Succeeded(system_.RemoveEmptyFolder(folder)));
  // The folder is gone already, which is no failure either, so a removal can be run again.
  EXPECT_TRUE(Succeeded(system_.RemoveEmptyFolder(folder)));
  EXPECT_EQ(ValueOf(system_.StateOf(folder)), FolderState::kAbsent);
}

TEST_F(ScratchFolder, WhatIsNoPlainFolderOrFileIsToldApart) {
  const std::string file = Path("a-file");
  std::ofstream(file) << "x";
  EXPECT_EQ(ValueOf(system_.StateOf(file)), FolderState::kOther);
  // SecureFolder checks the kind itself and does not rely on the caller having asked StateOf.
  EXPECT_EQ(system_.SecureFolder(file, DataFolderDescriptor(kUsersSid).value_or("")),
            Unexpected(file + " is not a plain folder (a file or a link)"));
  // A folder where the key file should be holds no key.
  fs::create_directory(Path("helper.key"));
  // The answer is the same as for a missing file, so the provisioning would go on to draw a new
  // key.
  EXPECT_EQ(ValueOf(system_.ReadSmallFile(Path("helper.key"))), std::optional<std::string>());
}

TEST_F(ScratchFolder, ShortcutGetsTheRunAsFlag) {
  // The shell link object below is a COM object, so COM has to be started on this thread first.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const std::string shortcut = Path("Loopback.lnk");
  {
    // Both pointers live in this inner block so that they are released before CoUninitialize;
    // releasing them after it would call into COM when it is already shut down.
    win::UniqueComPtr<IShellLinkW> link;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(link.put()))));
    link->SetPath(L"C:\\windows\\system32\\cmd.exe");
    win::UniqueComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))));
    // A link written by the system's own shell object, where texts_test.cpp uses a header built by
    // hand.
    ASSERT_TRUE(SUCCEEDED(file->Save(ToUtf16Lossy(shortcut).c_str(), TRUE)));
  }
  ::CoUninitialize();
  const std::string before = ReadBytes(shortcut);
  // Makes sure that the flag seen later comes from the call under test and was not in the saved
  // file from the start.
  ASSERT_FALSE(RunsAsAdministrator(before));
  ASSERT_TRUE(Succeeded(MarkShortcutRunAsAdministrator(shortcut)));
  const std::string after = ReadBytes(shortcut);
  EXPECT_TRUE(RunsAsAdministrator(after));
  // The flag is a bit in a field that is already there, so the file must not grow or shrink.
  EXPECT_EQ(after.size(), before.size());

  const std::string other = Path("other.lnk");
  // 0x60 bytes are more than a header's 0x4C, so the file is refused for its content and not for
  // its length.
  std::ofstream(other) << std::string(0x60, 'x');
  EXPECT_EQ(MarkShortcutRunAsAdministrator(other), Unexpected(other + ": not a shell link (.lnk) file"));
  // Position 0 means that the message starts with these words; what follows is left open.
  EXPECT_EQ(MarkShortcutRunAsAdministrator(Path("missing.lnk")).error().find("cannot open "), 0u);
}

TEST(WindowsSystemTest, NewKeysComeFromTheRandomGenerator) {
  WindowsSystem system;
  const auto first = system.NewKeyText();
  const auto second = system.NewKeyText();
  ASSERT_TRUE(Succeeded(first));
  ASSERT_TRUE(Succeeded(second));
  // KeyInFile returns a text unchanged only when it is a valid key, so what is generated here is
  // accepted when a later repair reads it back.
  EXPECT_EQ(KeyInFile(*first), *first);
  // Two draws of 32 random bytes are practically never equal, so equal texts would point to a
  // fixed or repeated source.
  EXPECT_NE(*first, *second);
}

TEST(WindowsSystemTest, AccountsAreLookedUp) {
  WindowsSystem system;
  // The built-in administrators' group has this SID on every Windows machine.
  EXPECT_EQ(ValueOf(system.AccountSid("Administrators")), std::string("S-1-5-32-544"));
  const auto missing = system.AccountSid("No Such Account");
  ASSERT_FALSE(missing);
  // 1332 is ERROR_NONE_MAPPED. The number is checked rather than the words, because the system's
  // text depends on its language.
  EXPECT_NE(missing.error().find("(os error 1332)"), std::string::npos) << missing.error();
}

TEST(WindowsSystemTest, ServicesThatAreNotInstalled) {
  WindowsSystem system;
  EXPECT_EQ(ValueOf(system.ServiceInstalled("TrembitNoSuchService")), false);
  EXPECT_TRUE(Succeeded(system.StopService("TrembitNoSuchService")));  // nothing to stop
  // Unlike stopping, restarting needs the service to exist, so here a missing one is an error.
  const auto started = system.RestartService("TrembitNoSuchService");
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("cannot open service TrembitNoSuchService"), std::string::npos) << started.error();
  EXPECT_EQ(ValueOf(system.ServiceInstalled("PlugPlay")), true);  // one of Wine's (and Windows') own
}

TEST(WindowsSystemTest, FindsItsOwnProcess) {
  const auto processes = ListProcesses();
  ASSERT_TRUE(Succeeded(processes));
  const std::string own = ToUtf8Lossy(win::ModuleFileName().text);
  const auto found = FindRunning(*processes, {own});
  // The path is matched, not the process id, so a second run of the same test program at the same
  // time would be found too.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().id, ::GetCurrentProcessId());
}

// A scratch key standing for the services' key.
class ScratchServices : public testing::Test {
 protected:
  // Stands in for a service's registry key under a path of its own, so that no real service is
  // touched. RegCreateKeyExW makes the missing keys along the path, so this one call creates the
  // service's key and a subkey. Writing under HKEY_LOCAL_MACHINE needs the rights for it.
  void SetUp() override {
    root_ = L"SOFTWARE\\TrembitProvisionTests\\" + std::to_wstring(::GetCurrentProcessId());
    win::UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (root_ + L"\\TrembitHelperService\\Security").c_str(), 0, nullptr,
                                0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TrembitProvisionTests"); }

  // Reads the DACL back as SDDL text. A step that fails gives "", which equals no expected
  // descriptor, so the comparison in the test fails.
  std::string DaclOf(const std::wstring& key_path) {
    win::UniqueRegKey key;
    // READ_CONTROL is the right to read a descriptor; no access to the key's values is asked for.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) return "";
    // GetSecurityInfo allocates the descriptor and the caller has to free it with LocalFree; the
    // same holds for the text below.
    win::UniqueLocal<void> descriptor;
    if (::GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                          descriptor.put()) != ERROR_SUCCESS) {
      return "";
    }
    win::UniqueLocal<wchar_t> text;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           text.put(), nullptr);
    // When the conversion fails, text stays null and the result is "".
    return text ? ToUtf8Lossy(text.get()) : "";
  }

  std::wstring root_;
};

TEST_F(ScratchServices, ServiceKeyIsProtectedAndGetsTheEnvironment) {
  // root_ takes the place of the services' key, and ServiceKey builds the paths read back below
  // from it.
  WindowsSystem system(root_);
  ASSERT_TRUE(Succeeded(system.SecureServiceKey("TrembitHelperService", ServiceKeyDescriptor())));
  // Wine keeps the ACEs SetSecurityInfo sets on a key, not its "protected" flag (D:P).
  EXPECT_EQ(DaclOf(system.ServiceKey("TrembitHelperService")), "D:(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
  // The read-back above cannot show the P under Wine, so this checks that it was in the descriptor
  // that was passed.
  EXPECT_EQ(ServiceKeyDescriptor(), "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");

  const std::vector<std::string> entries = {"HELPER_AUTH_KEY=" + std::string(64, 'c'),
                                            "HELPER_ALLOWED_CORE_DIR=C:\\Program Files\\Trembit\\core"};
  ASSERT_TRUE(Succeeded(system.WriteServiceEnvironment("TrembitHelperService", entries)));
  DWORD type = 0;
  std::wstring value(512, L'\0');
  // The registry counts in bytes, not in characters, so the buffer's 512 characters are multiplied
  // by their size.
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, system.ServiceKey("TrembitHelperService").c_str(), L"Environment",
                           RRF_RT_REG_MULTI_SZ, &type, value.data(), &size),
            ERROR_SUCCESS);
  // The call has put the number of bytes written into size, so the unused rest of the buffer is
  // cut off and the final NULs stay.
  value.resize(size / sizeof(wchar_t));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // A REG_MULTI_SZ ends each text with a NUL and the list with one more, hence two at the end.
  EXPECT_EQ(value, ToUtf16Lossy(entries[0]) + L'\0' + ToUtf16Lossy(entries[1]) + L'\0' + L'\0');
}

TEST_F(ScratchServices, AMissingServiceKeyIsAFailure) {
  WindowsSystem system(root_);
  const auto secured = system.SecureServiceKey("NoSuchService", ServiceKeyDescriptor());
  ASSERT_FALSE(secured);
  EXPECT_EQ(secured.error().find("cannot open the registry key of service NoSuchService: "), 0u) << secured.error();
  // The write has to fail too, rather than make the key: a new one would not have the descriptor
  // that SecureServiceKey sets.
  EXPECT_FALSE(system.WriteServiceEnvironment("NoSuchService", {"A=b"}));
}

}  // namespace
}  // namespace trembit::provision
