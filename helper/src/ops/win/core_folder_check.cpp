#include "ops/win/core_folder_check.h"

#include <aclapi.h>
#include <sddl.h>

#include "base/service_account.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/sid_text.h"

namespace trembit::helper::ops {
namespace {

// Where an entry's SID starts: object entries carry up to two GUIDs before it.
PSID EntrySid(ACE_HEADER* header) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      auto* entry = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(header);
      auto* at = reinterpret_cast<BYTE*>(&entry->ObjectType);
      if (entry->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      if (entry->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
      return reinterpret_cast<PSID>(at);
    }
    default:
      return reinterpret_cast<PSID>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart);
  }
}

// The rule's reading of one entry: an allow, a deny, or nothing to count.
Expected<std::optional<AceKind>> KindOf(BYTE type) {
  switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return std::optional<AceKind>(AceKind::kAllow);
    case ACCESS_DENIED_ACE_TYPE:
      return std::optional<AceKind>(AceKind::kDeny);
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case SYSTEM_ALARM_ACE_TYPE:
    case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
    case SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE:
    case SYSTEM_SCOPED_POLICY_ID_ACE_TYPE:
      return std::optional<AceKind>();
    default:
      return Unexpected("an access entry of type " + std::to_string(type) + " that the check does not read");
  }
}

}  // namespace

Expected<ObjectSecurity> SecurityOf(PSECURITY_DESCRIPTOR descriptor) {
  ObjectSecurity security;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return UnexpectedLastError();
  if (owner != nullptr) {
    auto text = win::SidText(owner);
    if (!text) return Unexpected(text.error());
    security.owner = *text;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return UnexpectedLastError();
  if (!present || dacl == nullptr) return security;  // a NULL DACL
  std::vector<AceEntry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) return UnexpectedLastError();
    auto kind = KindOf(header->AceType);
    if (!kind) return Unexpected(kind.error());
    if (!*kind) continue;
    auto sid = win::SidText(EntrySid(header));
    if (!sid) return Unexpected(sid.error());
    // Every access entry has its mask right after the header.
    const ACCESS_MASK mask = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->Mask;
    entries.push_back({**kind, header->AceFlags, mask, *sid});
  }
  security.dacl = std::move(entries);
  return security;
}

Expected<ObjectSecurity> ReadSecurity(HANDLE item) {
  win::UniqueLocal<void> descriptor;
  const DWORD error = ::GetSecurityInfo(item, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, descriptor.put());
  if (error != ERROR_SUCCESS) return UnexpectedOsError(error);
  return SecurityOf(descriptor.get());
}

std::string AccountText(const std::string& sid) {
  win::UniqueLocal<void> binary;
  if (!::ConvertStringSidToSidW(ToUtf16Lossy(sid).c_str(), binary.put())) return sid;
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = std::size(name);
  DWORD domain_size = std::size(domain);
  SID_NAME_USE use{};
  if (!::LookupAccountSidW(nullptr, binary.get(), name, &name_size, domain, &domain_size, &use)) return sid;
  std::wstring account = domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  return ToUtf8Lossy(account) + " (" + sid + ")";
}

Expected<void> CheckCoreFolder(const std::wstring& canonical, HANDLE core_file, const SecurityReader& read) {
  auto account = CurrentServiceAccount();
  if (!account) return Unexpected(account.error());
  const std::vector<std::string> trusted = TrustedCoreAccounts(account->user);
  for (const auto& [path, item] : CoreFolderItems(canonical)) {
    const std::string path_text = ToUtf8Lossy(path);
    win::UniqueFile folder;
    if (item != CoreItem::kCoreFile) {
      folder.reset(::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!folder) return Unexpected(UnreadableSecurityText(path_text, OsError(::GetLastError())));
    }
    auto security = read(item == CoreItem::kCoreFile ? core_file : folder.get());
    if (!security) return Unexpected(UnreadableSecurityText(path_text, security.error()));
    auto checked = CheckCoreItem(*security, item, trusted);
    if (!checked)
      return Unexpected(UntrustedChangeText(checked.error(), item, path_text, AccountText(checked.error().sid)));
  }
  return {};
}

}  // namespace trembit::helper::ops
