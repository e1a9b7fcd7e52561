#include "ops/core_folder_rule.h"

#include <algorithm>
#include <span>

#include "ops/path_syntax.h"

namespace trembit::helper::ops {
namespace {

// File and folder rights (the same bits name both).
constexpr std::uint32_t kWriteData = 0x2;     // FILE_WRITE_DATA, FILE_ADD_FILE
constexpr std::uint32_t kAppendData = 0x4;    // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
constexpr std::uint32_t kDeleteChild = 0x40;  // FILE_DELETE_CHILD
constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;

// The generic rights and what files map them to (FILE_GENERIC_*, FILE_ALL_ACCESS).
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kFileGenericRead = 0x120089;
constexpr std::uint32_t kFileGenericWrite = 0x120116;
constexpr std::uint32_t kFileGenericExecute = 0x1200a0;
constexpr std::uint32_t kFileAllAccess = 0x1f01ff;

std::uint32_t MapGenericRights(std::uint32_t mask) {
  std::uint32_t mapped = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (mask & kGenericRead) mapped |= kFileGenericRead;
  if (mask & kGenericWrite) mapped |= kFileGenericWrite;
  if (mask & kGenericExecute) mapped |= kFileGenericExecute;
  if (mask & kGenericAll) mapped |= kFileAllAccess;
  return mapped;
}

struct GuardedRight {
  std::uint32_t bit;
  const char* phrase;  // "<account> may <phrase> <path>"
};

constexpr GuardedRight kFileRights[] = {
    {kWriteData, "write to"},
    {kAppendData, "append to"},
    {kDelete, "delete"},
    {kWriteDac, "change the permissions of"},
    {kWriteOwner, "take ownership of"},
};
constexpr GuardedRight kFolderRights[] = {
    {kWriteData, "create files in"},
    {kAppendData, "create folders in"},
    {kDeleteChild, "delete or rename the contents of"},
    {kDelete, "delete or rename"},
    {kWriteDac, "change the permissions of"},
    {kWriteOwner, "take ownership of"},
};
constexpr GuardedRight kAboveRights[] = {
    {kDeleteChild, "delete or rename the contents of"},
    {kDelete, "delete or rename"},
    {kWriteDac, "change the permissions of"},
    {kWriteOwner, "take ownership of"},
};

std::span<const GuardedRight> GuardedRights(CoreItem item) {
  switch (item) {
    case CoreItem::kCoreFile:
      return kFileRights;
    case CoreItem::kCoreFolder:
      return kFolderRights;
    case CoreItem::kFolderAbove:
      return kAboveRights;
  }
  return {};
}

std::uint32_t GuardedMask(CoreItem item) {
  std::uint32_t mask = 0;
  for (const GuardedRight& right : GuardedRights(item)) mask |= right.bit;
  return mask;
}

// CREATOR OWNER, CREATOR GROUP and their server forms: replaced by real SIDs
// when an entry is inherited, matching nobody in an entry of the item itself.
// OWNER RIGHTS: the item's owner.
bool GrantsNobodyElse(std::string_view sid) {
  return sid == "S-1-3-0" || sid == "S-1-3-1" || sid == "S-1-3-2" || sid == "S-1-3-3" || sid == "S-1-3-4";
}

bool IsTrusted(const std::vector<std::string>& trusted, std::string_view sid) {
  return std::find(trusted.begin(), trusted.end(), sid) != trusted.end();
}

constexpr std::string_view kTrustedOnly =
    "; only SYSTEM, Administrators, TrustedInstaller and the account the helper runs as may own or change the core, "
    "its folder and the folders above it";

}  // namespace

std::vector<std::string> TrustedCoreAccounts(const std::string& service_account) {
  return {kSystemSid, kAdministratorsSid, kTrustedInstallerSid, service_account};
}

Expected<void, UntrustedChange> CheckCoreItem(const ObjectSecurity& security, CoreItem item,
                                              const std::vector<std::string>& trusted) {
  using Kind = UntrustedChange::Kind;
  // An owner may always change the DACL, whatever it says.
  if (!security.owner || !IsTrusted(trusted, *security.owner)) {
    return Unexpected(UntrustedChange{Kind::kOwner, security.owner.value_or(""), 0});
  }
  if (!security.dacl) return Unexpected(UntrustedChange{Kind::kNoDacl, "", 0});
  const std::vector<AceEntry>& entries = *security.dacl;
  const std::uint32_t guarded = GuardedMask(item);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const AceEntry& entry = entries[i];
    if (entry.kind != AceKind::kAllow || (entry.flags & kInheritOnlyAce) != 0) continue;
    if (GrantsNobodyElse(entry.sid) || IsTrusted(trusted, entry.sid)) continue;
    std::uint32_t denied = 0;
    for (std::size_t j = 0; j < i; ++j) {
      const AceEntry& earlier = entries[j];
      if (earlier.kind == AceKind::kDeny && (earlier.flags & kInheritOnlyAce) == 0 && earlier.sid == entry.sid) {
        denied |= MapGenericRights(earlier.mask);
      }
    }
    const std::uint32_t granted = MapGenericRights(entry.mask) & ~denied & guarded;
    if (granted != 0) return Unexpected(UntrustedChange{Kind::kRights, entry.sid, granted});
  }
  return {};
}

std::vector<std::pair<std::wstring, CoreItem>> CoreFolderItems(std::wstring_view canonical_core) {
  std::vector<std::pair<std::wstring, CoreItem>> items{{std::wstring(canonical_core), CoreItem::kCoreFile}};
  CoreItem next = CoreItem::kCoreFolder;
  for (auto folder = ParentPath(canonical_core); folder; folder = ParentPath(*folder)) {
    items.emplace_back(*folder, next);
    next = CoreItem::kFolderAbove;
  }
  return items;
}

std::string UntrustedChangeText(const UntrustedChange& change, CoreItem item, std::string_view item_path,
                                std::string_view account) {
  std::string text = "core path is not protected: ";
  switch (change.kind) {
    case UntrustedChange::Kind::kOwner:
      text +=
          std::string(item_path) + (change.sid.empty() ? " names no owner" : " is owned by " + std::string(account));
      break;
    case UntrustedChange::Kind::kNoDacl:
      text += std::string(item_path) + " has no DACL, so everyone may change it";
      break;
    case UntrustedChange::Kind::kRights: {
      std::vector<const char*> phrases;
      for (const GuardedRight& right : GuardedRights(item)) {
        if (change.rights & right.bit) phrases.push_back(right.phrase);
      }
      text += std::string(account) + " may ";
      for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i > 0) text += i + 1 == phrases.size() ? " and " : ", ";
        text += phrases[i];
      }
      text += " " + std::string(item_path);
      break;
    }
  }
  return text + std::string(kTrustedOnly);
}

std::string UnreadableSecurityText(std::string_view item_path, std::string_view error) {
  return "core path permissions cannot be read: " + std::string(item_path) + " (" + std::string(error) + ")";
}

}  // namespace trembit::helper::ops
