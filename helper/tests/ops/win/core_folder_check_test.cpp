// The core folder check: the rule's verdicts over descriptors written in
// SDDL and read the way the system's are read, the check over what Wine
// reports for real folders, and a refusal through the reader seam.
#include "ops/win/core_folder_check.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <span>

#include "base/service_account.h"
#include "ops/path_syntax.h"
#include "ops/win/core_fixture.h"
#include "trembit/expected_gtest.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT
using Kind = UntrustedChange::Kind;

// TrustedInstaller, written out: Wine's parser knows no alias for it.
#define TEST_TI_SID "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
// The account the helper runs as, in the table.
#define TEST_SERVICE_SID "S-1-5-21-1-2-3-1001"

// A descriptor from SDDL, through the system's parser and the reading the
// check applies to the system's own descriptors.
ObjectSecurity FromSddl(const wchar_t* sddl) {
  win::UniqueLocal<void> descriptor;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor.put(), nullptr))
      << ToUtf8Lossy(sddl);
  auto security = SecurityOf(descriptor.get());
  EXPECT_TRUE(security) << security.error();
  return security.value_or(ObjectSecurity{});
}

struct Verdict {
  bool accepted = true;
  Kind kind = Kind::kRights;
  std::string sid;
  std::uint32_t rights = 0;
};

Verdict Judge(const ObjectSecurity& security, CoreItem item) {
  auto checked = CheckCoreItem(security, item, TrustedCoreAccounts(TEST_SERVICE_SID));
  if (checked) return {};
  return {false, checked.error().kind, checked.error().sid, checked.error().rights};
}

struct VerdictCase {
  const char* name;
  const wchar_t* sddl;
  CoreItem item;
  Verdict verdict;
};

void ExpectVerdicts(std::span<const VerdictCase> cases) {
  for (const VerdictCase& c : cases) {
    const Verdict got = Judge(FromSddl(c.sddl), c.item);
    EXPECT_EQ(got.accepted, c.verdict.accepted) << c.name;
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.verdict.kind)) << c.name;
    EXPECT_EQ(got.sid, c.verdict.sid) << c.name;
    EXPECT_EQ(got.rights, c.verdict.rights) << c.name;
  }
}

constexpr std::uint32_t kAddFile = 0x2, kAddFolder = 0x4, kDeleteChild = 0x40, kDelete = 0x10000, kWriteDac = 0x40000,
                        kWriteOwner = 0x80000;

// The default descriptors are written from Microsoft's documentation of the
// folders' default permissions (icacls' listings, the Windows security
// baselines) in SDDL; those the install and Wine give are the ones they set
// and report. Generic rights appear where Windows keeps them: in
// inherit-only entries.
constexpr wchar_t kSystemDriveRoot[] =  // C:\ (the mandatory label is in the SACL, not read)
    L"O:" TEST_TI_SID
    "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x100004;;;AU)";
constexpr wchar_t kProgramFiles[] =
    L"O:" TEST_TI_SID "D:PAI(A;;FA;;;" TEST_TI_SID ")(A;CIIO;GA;;;" TEST_TI_SID
    ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
    L"(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;S-1-15-2-1)"
    L"(A;OICIIO;GXGR;;;S-1-15-2-1)(A;;0x1200a9;;;S-1-15-2-2)(A;OICIIO;GXGR;;;S-1-15-2-2)";
// A folder an administrator made directly under C:\: what it inherits
// from C:\, Authenticated Users' inherit-only Modify now in effect.
constexpr wchar_t kFolderUnderRoot[] =
    L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
    L"(A;OICIIOID;SDGXGWGR;;;AU)";
// Program Files\Trembit, made by the install (as SYSTEM): Program Files'
// entries inherited, CREATOR OWNER's given to its creator.
constexpr wchar_t kInstallFolder[] =
    L"O:SYD:AI(A;ID;FA;;;" TEST_TI_SID ")(A;CIIOID;GA;;;" TEST_TI_SID
    ")(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)"
    L"(A;OICIIOID;GA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)"
    L"(A;ID;0x1200a9;;;S-1-15-2-1)(A;OICIIOID;GXGR;;;S-1-15-2-1)";
// The install's core folder and core file.
constexpr wchar_t kInstallCore[] = L"O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// What Wine reports for every file and folder (seen with GetSecurityInfo).
constexpr wchar_t kWineDefault[] =
    L"O:" TEST_SERVICE_SID "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" TEST_SERVICE_SID ")(A;OICI;0x1200a9;;;WD)";

TEST(CoreFolderRule, DefaultAndInstalledDescriptors) {
  const VerdictCase cases[] = {
      {"C:\\ above the core", kSystemDriveRoot, CoreItem::kFolderAbove, {}},
      {"C:\\ as the core's folder",
       kSystemDriveRoot,
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-11", kAddFolder}},
      {"Program Files above", kProgramFiles, CoreItem::kFolderAbove, {}},
      {"Program Files as the core's folder", kProgramFiles, CoreItem::kCoreFolder, {}},
      {"a folder under C:\\ above",
       kFolderUnderRoot,
       CoreItem::kFolderAbove,
       {false, Kind::kRights, "S-1-5-11", kDelete}},
      {"a folder under C:\\ as the core's folder",
       kFolderUnderRoot,
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-11", kAddFile | kAddFolder | kDelete}},
      {"Program Files\\Trembit above", kInstallFolder, CoreItem::kFolderAbove, {}},
      {"the install's core folder", kInstallCore, CoreItem::kCoreFolder, {}},
      {"the install's core file", kInstallCore, CoreItem::kCoreFile, {}},
      {"Wine's default, folder", kWineDefault, CoreItem::kCoreFolder, {}},
      {"Wine's default, file", kWineDefault, CoreItem::kCoreFile, {}},
  };
  ExpectVerdicts(cases);
}

TEST(CoreFolderRule, HowEntriesAreRead) {
  const std::uint32_t folder_rights = kAddFile | kAddFolder | kDeleteChild | kDelete | kWriteDac | kWriteOwner;
  const VerdictCase cases[] = {
      // Owners: an owner may always change the DACL.
      {"owned by Users", L"O:BUD:(A;;FA;;;SY)", CoreItem::kFolderAbove, {false, Kind::kOwner, "S-1-5-32-545", 0}},
      {"owned by TrustedInstaller", L"O:" TEST_TI_SID "D:(A;;FA;;;" TEST_TI_SID ")", CoreItem::kCoreFile, {}},
      {"Wine's default seen by a helper of another account",
       L"O:S-1-5-21-9-9-9-1000D:(A;;FA;;;SY)",
       CoreItem::kCoreFile,
       {false, Kind::kOwner, "S-1-5-21-9-9-9-1000", 0}},
      // No DACL at all is everyone's every right; an empty one nobody's.
      {"no DACL", L"O:SY", CoreItem::kCoreFile, {false, Kind::kNoDacl, "", 0}},
      {"an empty DACL", L"O:SYD:", CoreItem::kCoreFolder, {}},
      // Inherit-only entries and the placeholders.
      {"inherit-only full control", L"O:SYD:(A;OICIIO;FA;;;BU)", CoreItem::kCoreFolder, {}},
      {"the same in effect",
       L"O:SYD:(A;OICI;FA;;;BU)",
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-32-545", folder_rights}},
      {"CREATOR OWNER and OWNER RIGHTS in effect",
       L"O:SYD:(A;;FA;;;CO)(A;;FA;;;CG)(A;;FA;;;OW)",
       CoreItem::kCoreFolder,
       {}},
      // Generic rights, mapped as files map them.
      {"generic write",
       L"O:SYD:(A;;GW;;;BU)",
       CoreItem::kCoreFile,
       {false, Kind::kRights, "S-1-5-32-545", kAddFile | kAddFolder}},
      {"generic all",
       L"O:SYD:(A;;GA;;;AU)",
       CoreItem::kFolderAbove,
       {false, Kind::kRights, "S-1-5-11", kDeleteChild | kDelete | kWriteDac | kWriteOwner}},
      {"generic read and execute", L"O:SYD:(A;;GRGX;;;BU)", CoreItem::kCoreFile, {}},
      // Rights the role does not guard.
      {"create files and folders above", L"O:SYD:(A;;0x100006;;;AU)", CoreItem::kFolderAbove, {}},
      {"write attributes on the file", L"O:SYD:(A;;0x100180;;;AU)", CoreItem::kCoreFile, {}},
      {"delete children above",
       L"O:SYD:(A;;0x40;;;AU)",
       CoreItem::kFolderAbove,
       {false, Kind::kRights, "S-1-5-11", kDeleteChild}},
      // Deny entries cancel only for the same SID, and only before its allow.
      {"deny before allow, same SID", L"O:SYD:(D;;0xd0046;;;BU)(A;;FA;;;BU)", CoreItem::kCoreFolder, {}},
      {"deny of some rights",
       L"O:SYD:(D;;WD;;;BU)(A;;FA;;;BU)",
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-32-545", folder_rights & ~kWriteDac}},
      {"deny after allow",
       L"O:SYD:(A;;FA;;;BU)(D;;0xd0046;;;BU)",
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-32-545", folder_rights}},
      {"deny for another SID",
       L"O:SYD:(D;;0xd0046;;;WD)(A;;FA;;;BU)",
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-32-545", folder_rights}},
      {"inherit-only deny",
       L"O:SYD:(D;OICIIO;0xd0046;;;BU)(A;;FA;;;BU)",
       CoreItem::kCoreFolder,
       {false, Kind::kRights, "S-1-5-32-545", folder_rights}},
      // The account the helper runs as is trusted like SYSTEM.
      {"the helper's own account",
       L"O:" TEST_SERVICE_SID "D:(A;;FA;;;" TEST_SERVICE_SID ")",
       CoreItem::kCoreFolder,
       {}},
  };
  ExpectVerdicts(cases);
}

// Wine's parser turns "D:NO_ACCESS_CONTROL" into an empty DACL, where
// Windows' gives a NULL one; a present NULL DACL is therefore made by hand.
TEST(CoreFolderRule, APresentNullDaclIsRefused) {
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  win::UniqueLocal<void> system_sid;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-18", system_sid.put()));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&descriptor, system_sid.get(), FALSE));
  auto security = SecurityOf(&descriptor);
  ASSERT_TRUE(security);
  EXPECT_FALSE(security->dacl.has_value());
  EXPECT_EQ(static_cast<int>(Judge(*security, CoreItem::kCoreFile).kind), static_cast<int>(Kind::kNoDacl));
}

// The final path of an open item, to tell the reader's calls apart.
std::string PathOf(HANDLE item) {
  return ToUtf8Lossy(win::FinalPathName(item, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS).text);
}

TEST(CoreFolderCheck, AcceptsWhatWineReportsForRealFolders) {
  CoreDirectory dir;
  win::UniqueFile core(
      ::CreateFileW(dir.Core().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(core);
  const std::wstring canonical = win::FinalPathName(core.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS).text;
  EXPECT_TRUE(Succeeded(CheckCoreFolder(canonical, core.get())));

  // What was accepted: the helper's own account as owner, and Wine's entries.
  auto security = ReadSecurity(core.get());
  ASSERT_TRUE(security) << security.error();
  EXPECT_EQ(security->owner, CurrentServiceAccount().value().user);
  ASSERT_TRUE(security->dacl);
  EXPECT_EQ(security->dacl->size(), 3u);
}

TEST(CoreFolderCheck, ReadsEveryItemUpToTheRootAndNamesTheFirstUnprotectedOne) {
  CoreDirectory dir;
  win::UniqueFile core(
      ::CreateFileW(dir.Core().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(core);
  const std::wstring canonical = win::FinalPathName(core.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS).text;
  const std::string folder = ToUtf8Lossy(ParentPath(canonical).value());

  std::vector<std::string> read;
  const auto recording = [&](HANDLE item) {
    read.push_back(PathOf(item));
    return ReadSecurity(item);
  };
  ASSERT_TRUE(Succeeded(CheckCoreFolder(canonical, core.get(), recording)));
  std::vector<std::string> expected;
  for (const auto& [path, kind] : CoreFolderItems(canonical)) expected.push_back(ToUtf8Lossy(path));
  EXPECT_EQ(read, expected);
  EXPECT_EQ(read.back(), "\\\\?\\C:\\");

  const auto users_may_add = [&](HANDLE item) -> Expected<ObjectSecurity> {
    if (PathOf(item) == folder) return FromSddl(L"O:SYD:(A;;FA;;;SY)(A;;0x1200af;;;AU)");
    return ReadSecurity(item);
  };
  EXPECT_EQ(CheckCoreFolder(canonical, core.get(), users_may_add),
            Unexpected("core path is not protected: NT AUTHORITY\\Authenticated Users (S-1-5-11) may create files "
                       "in and create folders in " +
                       folder +
                       "; only SYSTEM, Administrators, TrustedInstaller and the account the helper runs as may own "
                       "or change the core, its folder and the folders above it"));

  const auto unreadable = [&](HANDLE) -> Expected<ObjectSecurity> { return UnexpectedOsError(ERROR_ACCESS_DENIED); };
  EXPECT_EQ(CheckCoreFolder(canonical, core.get(), unreadable),
            Unexpected("core path permissions cannot be read: " + ToUtf8Lossy(canonical) + " (" +
                       OsError(ERROR_ACCESS_DENIED) + ")"));
}

}  // namespace
}  // namespace trembit::helper::ops

#undef TEST_TI_SID
#undef TEST_SERVICE_SID
