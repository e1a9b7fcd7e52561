#pragma once
// What the provisioning asks of the system, one call per question or change,
// so the flows (provisioning.h) read top to bottom and are tested with a
// recording fake; win/windows_system.h answers them with the Win32 calls.
// Texts are UTF-8; SIDs and descriptors are in their string forms.
#include <optional>
#include <string>
#include <vector>

#include "trembit/expected.h"

namespace trembit::provision {

enum class FolderState {
  kAbsent,
  kPlainFolder,
  kOther,  // a file, a link or another reparse point
};

class System {
 public:
  virtual ~System() = default;

  // Accounts and the local group.
  virtual Expected<std::string> AccountSid(const std::string& account) = 0;
  // Makes the local group with the comment unless it exists; its SID either way.
  virtual Expected<std::string> EnsureLocalGroup(const std::string& name, const std::string& comment) = 0;
  // A SID that is a member already is no failure.
  virtual Expected<void> AddGroupMember(const std::string& group, const std::string& member_sid) = 0;
  // None when the group does not exist.
  virtual Expected<std::optional<std::string>> LocalGroupComment(const std::string& name) = 0;
  // A group that does not exist is no failure.
  virtual Expected<void> DeleteLocalGroup(const std::string& name) = 0;

  // The data folder and the key file.
  virtual Expected<FolderState> StateOf(const std::string& folder) = 0;
  virtual Expected<void> MakeFolder(const std::string& folder, const std::string& descriptor) = 0;
  // Sets the owner and the protected DACL of a plain folder (not through a link).
  virtual Expected<void> SecureFolder(const std::string& folder, const std::string& descriptor) = 0;
  // None when the file does not exist (or is no plain file); else its first bytes.
  virtual Expected<std::optional<std::string>> ReadSmallFile(const std::string& file) = 0;
  // Writes the file anew, made with the descriptor, replacing what was there.
  virtual Expected<void> WriteSecretFile(const std::string& file, const std::string& content,
                                         const std::string& descriptor) = 0;
  // What does not exist is no failure; a folder that is not empty is.
  virtual Expected<void> RemoveFile(const std::string& file) = 0;
  virtual Expected<void> RemoveEmptyFolder(const std::string& folder) = 0;

  // 32 bytes from the platform's random generator, in the key's written form.
  virtual Expected<std::string> NewKeyText() = 0;

  // The service: its registry key's descriptor and Environment value, and its state.
  virtual Expected<bool> ServiceInstalled(const std::string& service) = 0;
  virtual Expected<void> SecureServiceKey(const std::string& service, const std::string& descriptor) = 0;
  virtual Expected<void> WriteServiceEnvironment(const std::string& service,
                                                 const std::vector<std::string>& entries) = 0;
  // Stops it first when it runs; returns once it runs.
  virtual Expected<void> RestartService(const std::string& service) = 0;
  // A service that is stopped or not installed is no failure.
  virtual Expected<void> StopService(const std::string& service) = 0;
};

}  // namespace trembit::provision
