#pragma once
// TrembitProvision's command line: one command and its options, as Windows
// Installer's custom actions give them (package/msi_tables.py). Every option
// takes one value; a value may be empty (an unset installer property).
//
//   provision --service S --core-dir D --key-file F [--fresh] [--users A] [--add-user SID]
//   unprovision --service S --key-file F [--users A] [--rollback]
//   stop-service --service S
//   refuse-while-running [--ui LEVEL] PROGRAM...
//   mark-run-as-administrator SHORTCUT
#include <string>
#include <variant>
#include <vector>

#include "trembit/expected.h"

namespace trembit::provision {

// The local group made when no account is named (--users), and its comment,
// which tells a group the install made from one an administrator had made
// before (that one is used, and kept at removal).
inline constexpr char kUsersGroup[] = "Trembit Users";
inline constexpr char kUsersGroupComment[] = "Members may use Trembit and read its helper's key (made by the install)";

struct ProvisionCommand {
  std::string service;
  std::string core_dir;  // without a trailing separator
  std::string key_file;
  bool fresh = false;         // a first install: nothing of an earlier one may be reused
  std::string users_account;  // empty: the group kUsersGroup, made when missing
  std::string add_user_sid;   // the installing user, put in the made group (empty: nobody)
};

struct UnprovisionCommand {
  std::string service;
  std::string key_file;
  std::string users_account;  // not empty: no group of ours to remove
  bool rollback = false;      // undoing a first install, whose service still exists and runs
};

struct StopServiceCommand {
  std::string service;
};

struct RefuseWhileRunningCommand {
  int ui_level = 2;  // the installer's UILevel: 2 is silent, above 2 shows a message box
  std::vector<std::string> programs;
};

struct MarkRunAsAdministratorCommand {
  std::string shortcut;
};

using Command = std::variant<ProvisionCommand, UnprovisionCommand, StopServiceCommand, RefuseWhileRunningCommand,
                             MarkRunAsAdministratorCommand>;

// The command the arguments (without the program path) name, or a usage
// error's text ("unknown option --x for provision", "provision needs --service").
Expected<Command> ParseCommandLine(const std::vector<std::string>& args);

// What `TrembitProvision --help` and a usage error print.
extern const char kUsage[];

}  // namespace trembit::provision
