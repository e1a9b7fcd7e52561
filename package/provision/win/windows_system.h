#pragma once
// The provisioning's System on Win32: LookupAccountNameW and the NetLocalGroup
// functions, files and folders made with their descriptors and secured
// through a handle (never through a link), BCryptGenRandom, the service's
// registry key and the service control manager.
#include <string>

#include "system.h"

namespace trembit::provision {

// The key under HKEY_LOCAL_MACHINE that holds each service's key.
inline constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

class WindowsSystem final : public System {
 public:
  // `services_key`: where the services' registry keys are looked for; the
  // tests give a scratch key of their own.
  explicit WindowsSystem(std::wstring services_key = kServicesKey) : services_key_(std::move(services_key)) {}

  Expected<std::string> AccountSid(const std::string& account) override;
  Expected<std::string> EnsureLocalGroup(const std::string& name, const std::string& comment) override;
  Expected<void> AddGroupMember(const std::string& group, const std::string& member_sid) override;
  Expected<std::optional<std::string>> LocalGroupComment(const std::string& name) override;
  Expected<void> DeleteLocalGroup(const std::string& name) override;

  Expected<FolderState> StateOf(const std::string& folder) override;
  Expected<void> MakeFolder(const std::string& folder, const std::string& descriptor) override;
  Expected<void> SecureFolder(const std::string& folder, const std::string& descriptor) override;
  Expected<std::optional<std::string>> ReadSmallFile(const std::string& file) override;
  Expected<void> WriteSecretFile(const std::string& file, const std::string& content,
                                 const std::string& descriptor) override;
  Expected<void> RemoveFile(const std::string& file) override;
  Expected<void> RemoveEmptyFolder(const std::string& folder) override;

  Expected<std::string> NewKeyText() override;

  Expected<bool> ServiceInstalled(const std::string& service) override;
  Expected<void> SecureServiceKey(const std::string& service, const std::string& descriptor) override;
  Expected<void> WriteServiceEnvironment(const std::string& service, const std::vector<std::string>& entries) override;
  Expected<void> RestartService(const std::string& service) override;
  Expected<void> StopService(const std::string& service) override;

  // The registry key (under HKEY_LOCAL_MACHINE) of a service.
  [[nodiscard]] std::wstring ServiceKey(const std::string& service) const;

 private:
  std::wstring services_key_;
};

// Sets the run-as-administrator flag in the shortcut file, in place.
Expected<void> MarkShortcutRunAsAdministrator(const std::string& shortcut);

}  // namespace trembit::provision
