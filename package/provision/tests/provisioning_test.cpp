// The provisioning's flows against a recording fake of the system: what is
// asked and changed, in which order, and what each fault leaves.
#include "provisioning.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "trembit/expected_gtest.h"

namespace trembit::provision {
namespace {

const std::string kUserSid = "S-1-5-21-1-2-3-1001";
const std::string kGroupSid = "S-1-5-21-1-2-3-1010";
// Both keys have the valid form of 64 lowercase hexadecimal digits but differ, so a recorded line
// shows whether the stored key was kept or a new one was made.
const std::string kOldKey(64, 'a');
const std::string kNewKey(64, 'b');
const std::string kFolder = "C:\\ProgramData\\Trembit";
const std::string kKeyFile = kFolder + "\\helper.key";
const std::string kCoreDir = "C:\\Program Files\\Trembit\\core";
// Owned by the administrators, with a protected DACL (P) that takes no entries from the parent
// folder. The entries for the system and the administrators carry OICI and pass to what is made
// inside; the group's entry carries no such flags and holds for the folder alone.
const std::string kFolderSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;" + kGroupSid + ")";
// The group gets its read access to the key file here (FR), since its entry on the folder is not
// inherited.
const std::string kFileSddl = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + kGroupSid + ")";
// Names the system and the administrators only: the service's Environment value holds the key, so
// the users' group gets no entry. CI passes the entries on to subkeys.
const std::string kServiceSddl = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

// Records each change as one line; answers questions from its fields. A call
// named in `failing` fails with "<call> failed".
class RecordingSystem : public System {
 public:
  // Holds each attempt, also one that then fails, in the order made. Most questions leave no line
  // here, so an empty list means that nothing was changed.
  std::vector<std::string> calls;
  // Method names without arguments, matched against the first word of a recorded line.
  std::set<std::string> failing;
  FolderState folder_state = FolderState::kAbsent;
  // No value stands for a key file that does not exist.
  std::optional<std::string> key_file_content;
  std::map<std::string, std::string> accounts = {{"CONTOSO\\Trembit", "S-1-5-21-9-9-9-2000"}};
  // Also stands for whether the group exists: no value means no group. EnsureLocalGroup fills it,
  // so a test can see afterwards whether the group was made.
  std::optional<std::string> group_comment;
  bool service_installed = true;

  Expected<std::string> AccountSid(const std::string& account) override {
    const auto found = accounts.find(account);
    // The caller is expected to wrap this text in its own message, which
    // NamedAccountReplacesTheGroup checks.
    if (found == accounts.end()) return Unexpected(std::string("No mapping between account names and security IDs"));
    return found->second;
  }
  Expected<std::string> EnsureLocalGroup(const std::string& name, const std::string& comment) override {
    // Recorded before the comment is set, so a failing call leaves no group behind.
    if (auto fault = Record("EnsureLocalGroup " + name)) return *fault;
    // A group that exists keeps its own comment, as the interface asks; that comment is how
    // Unprovision later tells whose group it is.
    if (!group_comment) group_comment = comment;
    return kGroupSid;
  }
  Expected<void> AddGroupMember(const std::string& group, const std::string& sid) override {
    return Change("AddGroupMember " + group + " " + sid);
  }
  Expected<std::optional<std::string>> LocalGroupComment(const std::string&) override { return group_comment; }
  // Only records: group_comment stays as it was, so the fake does not show the group as gone
  // afterwards.
  Expected<void> DeleteLocalGroup(const std::string& name) override { return Change("DeleteLocalGroup " + name); }
  // MakeFolder does not change this answer; a test sets folder_state to what the flow is to find.
  Expected<FolderState> StateOf(const std::string&) override { return folder_state; }
  Expected<void> MakeFolder(const std::string& folder, const std::string& sddl) override {
    return Change("MakeFolder " + folder + " " + sddl);
  }
  Expected<void> SecureFolder(const std::string& folder, const std::string& sddl) override {
    return Change("SecureFolder " + folder + " " + sddl);
  }
  Expected<std::optional<std::string>> ReadSmallFile(const std::string&) override { return key_file_content; }
  Expected<void> WriteSecretFile(const std::string& file, const std::string& content,
                                 const std::string& sddl) override {
    // The key goes into the line as plain text, which lets a test compare which key was written
    // and with which descriptor.
    return Change("WriteSecretFile " + file + " " + content + " " + sddl);
  }
  Expected<void> RemoveFile(const std::string& file) override { return Change("RemoveFile " + file); }
  Expected<void> RemoveEmptyFolder(const std::string& folder) override { return Change("RemoveEmptyFolder " + folder); }
  Expected<std::string> NewKeyText() override {
    // Recorded although it changes nothing in the system, so that tests see whether a new key was
    // drawn and at which point.
    if (auto fault = Record("NewKeyText")) return *fault;
    return kNewKey;
  }
  Expected<bool> ServiceInstalled(const std::string&) override { return service_installed; }
  Expected<void> SecureServiceKey(const std::string& service, const std::string& sddl) override {
    return Change("SecureServiceKey " + service + " " + sddl);
  }
  Expected<void> WriteServiceEnvironment(const std::string& service, const std::vector<std::string>& entries) override {
    std::string line = "WriteServiceEnvironment " + service;
    // The brackets keep the entries apart, since the core folder's path has spaces of its own.
    for (const auto& entry : entries) line += " [" + entry + "]";
    return Change(line);
  }
  Expected<void> RestartService(const std::string& service) override { return Change("RestartService " + service); }
  Expected<void> StopService(const std::string& service) override { return Change("StopService " + service); }

 private:
  // Gives the fault to return, or nothing when the call may go on. The line is added first, so a
  // failing call is the last one in the list when the flow stops at it.
  std::optional<Unexpected<std::string>> Record(const std::string& line) {
    calls.push_back(line);
    // "MakeFolder C:\ProgramData..." gives "MakeFolder". A line without a space, such as
    // "NewKeyText", gives npos from find and is taken whole.
    const std::string call = line.substr(0, line.find(' '));
    if (failing.contains(call)) return Unexpected(call + " failed");
    return std::nullopt;
  }
  // Record for the calls that return no value: a fault becomes the error, and no fault becomes
  // success.
  Expected<void> Change(const std::string& line) {
    if (auto fault = Record(line)) return *fault;
    return {};
  }
};

// With no account named the flow uses the local group, and add_user_sid is the user to be put in
// it.
ProvisionCommand FirstInstall() {
  return ProvisionCommand{.service = "TrembitHelperService",
                          .core_dir = kCoreDir,
                          .key_file = kKeyFile,
                          .fresh = true,
                          .users_account = "",
                          .add_user_sid = kUserSid};
}

// A repair or an upgrade: the same command without --fresh.
ProvisionCommand Repair() {
  ProvisionCommand command = FirstInstall();
  command.fresh = false;
  return command;
}

// The calls of a whole run that keeps its key; only the key and the way the folder is handled
// vary. The positions matter to the tests: 0 and 1 are the group, 2 the folder, 3 the key file. A
// newly drawn key adds "NewKeyText" at position 3 and moves the rest down by one.
std::vector<std::string> ProvisionedWith(const std::string& key, const std::string& folder_step) {
  return {"EnsureLocalGroup Trembit Users",
          "AddGroupMember Trembit Users " + kUserSid,
          folder_step,
          "WriteSecretFile " + kKeyFile + " " + key + " " + kFileSddl,
          "SecureServiceKey TrembitHelperService " + kServiceSddl,
          "WriteServiceEnvironment TrembitHelperService [HELPER_AUTH_KEY=" + key +
              "] [HELPER_ALLOWED_CORE_DIR=" + kCoreDir + "]",
          "RestartService TrembitHelperService"};
}

TEST(ProvisionTest, FirstInstallMakesEverythingInOrder) {
  RecordingSystem system;
  // A valid key is put there on purpose: if the flow did read it, kOldKey would turn up in the
  // recorded lines.
  system.key_file_content = kOldKey;  // never read on a first install
  system.folder_state = FolderState::kAbsent;
  ASSERT_TRUE(Succeeded(Provision(system, FirstInstall())));
  std::vector<std::string> expected = ProvisionedWith(kNewKey, "MakeFolder " + kFolder + " " + kFolderSddl);
  // Position 3 lies between the folder step and WriteSecretFile, so the key is drawn only once the
  // folder is there.
  expected.insert(expected.begin() + 3, "NewKeyText");
  EXPECT_EQ(system.calls, expected);
  // The group must carry exactly this comment, because Unprovision deletes only a group that has
  // it.
  EXPECT_EQ(system.group_comment, kUsersGroupComment);
}

TEST(ProvisionTest, RepairAndUpgradeKeepTheKeyAndSecureAgain) {
  RecordingSystem system;
  system.folder_state = FolderState::kPlainFolder;
  system.key_file_content = kOldKey;
  ASSERT_TRUE(Succeeded(Provision(system, Repair())));
  // The list has no "NewKeyText", and the folder is secured rather than made. The old key is still
  // written again, which gives the file its descriptor anew, and the service is restarted.
  EXPECT_EQ(system.calls, ProvisionedWith(kOldKey, "SecureFolder " + kFolder + " " + kFolderSddl));
}

// The three contents are no file, an empty file and a key with a line end. The last is 66
// characters long and is not trimmed to the 64 of the key: it counts as no key.
TEST(ProvisionTest, AKeyFileThatHoldsNoKeyGetsANewOne) {
  for (const std::optional<std::string>& content :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional(kOldKey + "\r\n")}) {
    RecordingSystem system;
    system.folder_state = FolderState::kPlainFolder;
    system.key_file_content = content;
    ASSERT_TRUE(Succeeded(Provision(system, Repair())));
    EXPECT_EQ(system.calls[3], "NewKeyText");
    EXPECT_EQ(system.calls[4], "WriteSecretFile " + kKeyFile + " " + kNewKey + " " + kFileSddl);
  }
}

TEST(ProvisionTest, NamedAccountReplacesTheGroup) {
  RecordingSystem system;
  ProvisionCommand command = FirstInstall();
  command.users_account = "CONTOSO\\Trembit";
  ASSERT_TRUE(Succeeded(Provision(system, command)));
  // The folder step comes first, so neither EnsureLocalGroup nor AddGroupMember ran, although
  // add_user_sid is still set. The account's SID takes the place of the group's in the descriptor.
  EXPECT_EQ(system.calls.front(), "MakeFolder " + kFolder + " O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;" +
                                      "S-1-5-21-9-9-9-2000)");
  EXPECT_EQ(system.group_comment, std::nullopt);

  // This name is not in the fake's accounts, so the lookup fails.
  command.users_account = "No Such Group";
  RecordingSystem unknown;
  EXPECT_EQ(Provision(unknown, command),
            Unexpected(std::string("TREMBIT_USERS names no account: No Such Group (No mapping between account names "
                                   "and security IDs)")));
  // The name is looked up before the first change, so a misspelled account leaves the system as it
  // was.
  EXPECT_TRUE(unknown.calls.empty());
}

TEST(ProvisionTest, ServiceAccountsAreNotPutInTheGroup) {
  // No user at all, then the well-known SIDs of LocalSystem, LocalService and NetworkService,
  // under which an installation may run without being a person's account.
  for (const char* sid : {"", "S-1-5-18", "S-1-5-19", "S-1-5-20"}) {
    RecordingSystem system;
    ProvisionCommand command = FirstInstall();
    command.add_user_sid = sid;
    ASSERT_TRUE(Succeeded(Provision(system, command)));
    // EnsureLocalGroup is call 0; the folder step right after it shows that AddGroupMember was
    // left out.
    EXPECT_TRUE(system.calls[1].starts_with("MakeFolder")) << sid;
  }
}

TEST(ProvisionTest, FirstInstallRefusesAFolderItDidNotMake) {
  // With --fresh even a plain folder is refused, which the repair test accepts: it may hold files
  // or rights that this install did not set.
  for (const FolderState state : {FolderState::kPlainFolder, FolderState::kOther}) {
    RecordingSystem system;
    system.folder_state = state;
    EXPECT_EQ(Provision(system, FirstInstall()),
              Unexpected(kFolder + " exists and was not made by this install: an administrator checks what it holds, "
                                   "removes it and installs again"));
    // Nothing is written in it, or anywhere.
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"EnsureLocalGroup Trembit Users", "AddGroupMember Trembit Users " + kUserSid}));
  }
  // A repair expects the folder to exist, so only something other than a plain folder is refused,
  // and with a text of its own.
  RecordingSystem linked;
  linked.folder_state = FolderState::kOther;
  EXPECT_EQ(Provision(linked, Repair()), Unexpected(kFolder + " is not a plain folder (a file or a link)"));
}

TEST(ProvisionTest, EachFailureEndsTheRunThere) {
  struct Fault {
    std::string call;
    std::string message;
  };
  // Listed in the order the flow calls them on a first install. The group and the service start
  // get words of context in front; the other errors pass through unchanged.
  for (const Fault& fault :
       {Fault{"EnsureLocalGroup", "cannot make the local group Trembit Users: EnsureLocalGroup failed"},
        Fault{"AddGroupMember", "cannot add " + kUserSid + " to Trembit Users: AddGroupMember failed"},
        Fault{"MakeFolder", "MakeFolder failed"}, Fault{"NewKeyText", "NewKeyText failed"},
        Fault{"WriteSecretFile", "WriteSecretFile failed"}, Fault{"SecureServiceKey", "SecureServiceKey failed"},
        Fault{"WriteServiceEnvironment", "WriteServiceEnvironment failed"},
        Fault{"RestartService", "the service did not start: RestartService failed"}}) {
    RecordingSystem system;
    system.failing = {fault.call};
    EXPECT_EQ(Provision(system, FirstInstall()), Unexpected(fault.message));
    // The last recorded call is the failing one: Provision goes no further and undoes nothing
    // itself. Undoing is a separate command, unprovision with --rollback.
    EXPECT_TRUE(system.calls.back().starts_with(fault.call)) << fault.call;
  }
}

TEST(ProvisionTest, TheValueIsNeverWrittenBeforeTheKeyIsProtected) {
  RecordingSystem system;
  // The Environment value contains the key, so the registry key's descriptor has to be in place
  // before the value is written. When that step fails, the value must not be written at all.
  system.failing = {"SecureServiceKey"};
  EXPECT_FALSE(Provision(system, FirstInstall()));
  for (const std::string& call : system.calls) EXPECT_FALSE(call.starts_with("WriteServiceEnvironment"));
}

TEST(ProvisionTest, ABadCoreFolderWritesNoKey) {
  RecordingSystem system;
  ProvisionCommand command = FirstInstall();
  // The ';' would split the path into two allowed folders.
  command.core_dir = "C:\\a;C:\\b";
  EXPECT_EQ(Provision(system, command),
            Unexpected(std::string("the core folder may hold no NUL and no ';': C:\\a;C:\\b")));
  // The environment has to be checked before the key file is written. Earlier calls, such as those
  // for the group, are not ruled out here.
  for (const std::string& call : system.calls) EXPECT_FALSE(call.starts_with("WriteSecretFile"));
}

// The removal of an installation that used the local group, outside a rollback.
UnprovisionCommand Removal() {
  return UnprovisionCommand{
      .service = "TrembitHelperService", .key_file = kKeyFile, .users_account = "", .rollback = false};
}

// The key file has to go first, because RemoveEmptyFolder fails on a folder that still holds
// something.
const std::vector<std::string> kRemoved = {"RemoveFile " + kKeyFile, "RemoveEmptyFolder " + kFolder,
                                           "DeleteLocalGroup Trembit Users"};

TEST(UnprovisionTest, RemovalTakesKeyFolderAndTheGroupItMade) {
  RecordingSystem system;
  system.service_installed = false;
  // This comment marks the group as made by the provisioning; without it the third call would be
  // missing.
  system.group_comment = kUsersGroupComment;
  ASSERT_TRUE(Succeeded(Unprovision(system, Removal())));
  EXPECT_EQ(system.calls, kRemoved);
}

TEST(UnprovisionTest, KeepsAGroupItDidNotMakeOrNamed) {
  // No comment means there is no group; "ours" is a group of the same name that somebody else
  // made.
  for (const std::optional<std::string>& comment : {std::optional<std::string>(), std::optional<std::string>("ours")}) {
    RecordingSystem system;
    system.service_installed = false;
    system.group_comment = comment;
    ASSERT_TRUE(Succeeded(Unprovision(system, Removal())));
    EXPECT_EQ(system.calls, (std::vector<std::string>{kRemoved[0], kRemoved[1]}));
  }
  RecordingSystem named;
  named.service_installed = false;
  // The comment would allow the deletion, but the named account below means that this installation
  // did not use the local group, so it is left alone.
  named.group_comment = kUsersGroupComment;
  UnprovisionCommand command = Removal();
  command.users_account = "CONTOSO\\Trembit";
  ASSERT_TRUE(Succeeded(Unprovision(named, command)));
  EXPECT_EQ(named.calls, (std::vector<std::string>{kRemoved[0], kRemoved[1]}));
}

TEST(UnprovisionTest, KeepsEverythingWhileTheServiceIsInstalled) {
  RecordingSystem system;  // the old version's removal at the end of an upgrade
  system.service_installed = true;
  system.group_comment = kUsersGroupComment;
  ASSERT_TRUE(Succeeded(Unprovision(system, Removal())));
  // Not even StopService is called: the newer version's service needs the key, the folder and the
  // group that are there now.
  EXPECT_TRUE(system.calls.empty());
}

TEST(UnprovisionTest, RollbackStopsTheServiceAndRemovesEverything) {
  RecordingSystem system;
  // The same state that makes a plain removal keep everything; --rollback is what overrides it.
  system.service_installed = true;
  system.group_comment = kUsersGroupComment;
  UnprovisionCommand command = Removal();
  command.rollback = true;
  ASSERT_TRUE(Succeeded(Unprovision(system, command)));
  std::vector<std::string> expected = kRemoved;
  // The service is stopped before its key file is taken away.
  expected.insert(expected.begin(), "StopService TrembitHelperService");
  EXPECT_EQ(system.calls, expected);
}

TEST(UnprovisionTest, GoesOnAfterAFailureAndReportsEach) {
  RecordingSystem system;
  system.service_installed = false;
  system.group_comment = kUsersGroupComment;
  // The folder step between the two succeeds, so the message holds two parts, joined by "; ".
  system.failing = {"RemoveFile", "DeleteLocalGroup"};
  EXPECT_EQ(Unprovision(system, Removal()), Unexpected(std::string("RemoveFile failed; DeleteLocalGroup failed")));
  // All three steps are tried, also the ones after the first failure: one thing that cannot be
  // removed does not keep the others in place.
  EXPECT_EQ(system.calls, kRemoved);
}

}  // namespace
}  // namespace trembit::provision
