/*
 * Carries out the install and the removal through the System interface. Provision settles the
 * users first, because both descriptors need their SID, then prepares the folder, the key and its
 * file, and the service, and stops at the first failure without undoing earlier steps. Unprovision
 * takes away the key file, its folder and the group. No state is kept between calls: a repair
 * finds the earlier key by reading the key file again.
 */
#include "provisioning.h"

#include "descriptors.h"
#include "key_text.h"
#include "service_environment.h"

namespace trembit::provision {
namespace {

// Well-known SIDs that are no person to put in the group (the installer's
// UserSID is SYSTEM when a deployment tool installs).
bool IsServiceAccount(const std::string& sid) {
  // Local System, Local Service and Network Service.
  return sid == "S-1-5-18" || sid == "S-1-5-19" || sid == "S-1-5-20";
}

// Gives the SID that the descriptors grant access to. When an account is named, no group is made
// and add_user_sid is not used.
Expected<std::string> AllowedUsers(System& system, const ProvisionCommand& command) {
  if (!command.users_account.empty()) {
    auto sid = system.AccountSid(command.users_account);
    if (!sid) return Unexpected("TREMBIT_USERS names no account: " + command.users_account + " (" + sid.error() + ")");
    return sid;
  }
  auto group = system.EnsureLocalGroup(kUsersGroup, kUsersGroupComment);
  if (!group) return Unexpected("cannot make the local group " + std::string(kUsersGroup) + ": " + group.error());
  if (!command.add_user_sid.empty() && !IsServiceAccount(command.add_user_sid)) {
    auto added = system.AddGroupMember(kUsersGroup, command.add_user_sid);
    if (!added) {
      return Unexpected("cannot add " + command.add_user_sid + " to " + kUsersGroup + ": " + added.error());
    }
  }
  return group;
}

// The folder must be new on a first install: anyone may make folders in
// ProgramData, so one found there may hold what someone else put in it.
Expected<void> PrepareDataFolder(System& system, const std::string& folder, const std::string& descriptor, bool fresh) {
  auto state = system.StateOf(folder);
  if (!state) return Unexpected(state.error());
  // A repair also makes a folder that has gone missing.
  if (*state == FolderState::kAbsent) return system.MakeFolder(folder, descriptor);
  if (fresh) {
    return Unexpected(folder +
                      " exists and was not made by this install: an administrator checks what it holds, removes it "
                      "and installs again");
  }
  // Through a link, the descriptor and the key could end up somewhere else.
  if (*state != FolderState::kPlainFolder) return Unexpected(folder + " is not a plain folder (a file or a link)");
  // Set again on each repair or upgrade, so a change of the allowed users takes effect.
  return system.SecureFolder(folder, descriptor);
}

Expected<std::string> KeyToUse(System& system, const std::string& key_file, bool fresh) {
  if (!fresh) {
    // A failed read ends the run instead of replacing a key that may still be good. Only absent
    // content, or content KeyInFile refuses, leads to a new key.
    auto content = system.ReadSmallFile(key_file);
    if (!content) return Unexpected(content.error());
    if (*content) {
      if (auto key = KeyInFile(**content)) return *key;
    }
  }
  return system.NewKeyText();
}

// Only the group the install made: one an administrator had made before
// (another comment) stays.
Expected<void> RemoveOurGroup(System& system) {
  auto comment = system.LocalGroupComment(kUsersGroup);
  if (!comment) return Unexpected(comment.error());
  // The comparison is exact: after a change of kUsersGroupComment, groups made with the old text
  // would no longer be removed.
  if (!*comment || **comment != kUsersGroupComment) return {};
  return system.DeleteLocalGroup(kUsersGroup);
}

}  // namespace

// Only a backslash separates here, so "C:/a/helper.key" gives an empty folder, which Provision
// refuses.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.find_last_of('\\');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

Expected<void> Provision(System& system, const ProvisionCommand& command) {
  const std::string folder = FolderOf(command.key_file);
  if (folder.empty()) return Unexpected("the key file has no folder: " + command.key_file);

  auto users = AllowedUsers(system, command);
  if (!users) return Unexpected(users.error());
  auto folder_descriptor = DataFolderDescriptor(*users);
  auto file_descriptor = KeyFileDescriptor(*users);
  if (!folder_descriptor) return Unexpected(folder_descriptor.error());
  if (!file_descriptor) return Unexpected(file_descriptor.error());

  if (auto prepared = PrepareDataFolder(system, folder, *folder_descriptor, command.fresh); !prepared) {
    return prepared;
  }
  auto key = KeyToUse(system, command.key_file, command.fresh);
  if (!key) return Unexpected(key.error());
  // Built before the key file is written, so an unusable core folder leaves an existing key file
  // as it was.
  auto environment = ServiceEnvironment(*key, command.core_dir);
  if (!environment) return Unexpected(environment.error());

  // A key that is kept is written again too, which applies the current descriptor to its file.
  if (auto written = system.WriteSecretFile(command.key_file, *key, *file_descriptor); !written) return written;
  // The key's descriptor first, so no one can read the value in between.
  if (auto secured = system.SecureServiceKey(command.service, ServiceKeyDescriptor()); !secured) return secured;
  if (auto set = system.WriteServiceEnvironment(command.service, *environment); !set) return set;
  // Comes last because a process gets its environment when it starts.
  if (auto started = system.RestartService(command.service); !started) {
    return Unexpected("the service did not start: " + started.error());
  }
  return {};
}

Expected<void> Unprovision(System& system, const UnprovisionCommand& command) {
  std::string failures;
  auto note = [&failures](const Expected<void>& step) {
    if (step) return;
    if (!failures.empty()) failures += "; ";
    failures += step.error();
  };
  // A rollback skips the check below: its service is still installed, so the check would end the
  // removal early.
  if (command.rollback) {
    note(system.StopService(command.service));
  } else {
    auto installed = system.ServiceInstalled(command.service);
    // While it is unknown whether the service exists, nothing is removed.
    if (!installed) return Unexpected(installed.error());
    if (*installed) return {};
  }
  note(system.RemoveFile(command.key_file));
  // Follows the key file's removal, since the folder has to be empty.
  note(system.RemoveEmptyFolder(FolderOf(command.key_file)));
  if (command.users_account.empty()) note(RemoveOurGroup(system));
  if (!failures.empty()) return Unexpected(failures);
  return {};
}

}  // namespace trembit::provision
