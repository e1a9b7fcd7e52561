#pragma once
// Who can change what runs as the core. The helper runs the core as SYSTEM,
// so whoever may change the core file, its folder or a folder above it
// decides what runs as SYSTEM: a DLL planted beside the core (the loader
// looks in the program's folder first, and the digest covers the .exe only),
// a <core>.exe.local redirection folder, a file or a folder swapped for
// another. A core is run only when nobody but the trusted accounts (SYSTEM,
// Administrators, TrustedInstaller and the account the helper runs as) owns
// these items or may do this to them:
//   the core file        write or append data, delete it, change its DACL or
//                        owner;
//   the core folder      add a file or a folder, delete or rename its
//                        children, delete or rename it, change its DACL or
//                        owner;
//   each folder above    delete or rename its children, delete or rename it,
//                        change its DACL or owner. Adding folders there is
//                        harmless (authenticated users may create folders in
//                        C:\ itself), and so is adding files.
//
// How a DACL is read here:
// - Inherit-only entries apply to children, not to the item: skipped.
// - CREATOR OWNER and CREATOR GROUP (and their server forms) are
//   placeholders replaced when an entry is inherited; in an entry of the item
//   itself they match nobody: skipped. OWNER RIGHTS means the owner, who by
//   then is known to be trusted: skipped.
// - Generic rights are mapped as files map them (GENERIC_WRITE includes
//   write and append data, GENERIC_ALL everything).
// - A deny entry cancels the rights it names only for an allow entry of the
//   same SID that comes after it (the order in which the system reads them).
//   The rule cannot know who else belongs to a group, so a deny for one group
//   never cancels an allow for another: it may refuse a DACL that Windows
//   would in fact enforce safely, never the reverse.
// - A NULL DACL gives everyone every right: refused. An empty one gives
//   nobody any (the owner, trusted by then, keeps its implicit rights).
//
// The rule sees a descriptor as its owner and its DACL's entries with SIDs
// as text; win/core_folder_check.h reads them from the system, and the tests
// make them from SDDL through the same reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trembit/expected.h"

namespace trembit::helper::ops {

enum class AceKind { kAllow, kDeny };

struct AceEntry {
  AceKind kind = AceKind::kAllow;
  std::uint8_t flags = 0;  // ACE_HEADER::AceFlags
  std::uint32_t mask = 0;  // as stored, generic rights not yet mapped
  std::string sid;         // "S-1-5-11"
};

inline constexpr std::uint8_t kInheritOnlyAce = 0x08;

struct ObjectSecurity {
  std::optional<std::string> owner;           // nothing: the descriptor names none
  std::optional<std::vector<AceEntry>> dacl;  // nothing: a NULL DACL
};

enum class CoreItem { kCoreFile, kCoreFolder, kFolderAbove };

inline constexpr char kSystemSid[] = "S-1-5-18";
inline constexpr char kAdministratorsSid[] = "S-1-5-32-544";
inline constexpr char kTrustedInstallerSid[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// SYSTEM, Administrators, TrustedInstaller and `service_account`.
std::vector<std::string> TrustedCoreAccounts(const std::string& service_account);

// What lets someone untrusted change an item.
struct UntrustedChange {
  enum class Kind { kOwner, kNoDacl, kRights };
  Kind kind = Kind::kRights;
  std::string sid;           // the owner or the entry's account; empty for kNoDacl or a missing owner
  std::uint32_t rights = 0;  // kRights: those of the item's guarded rights the entry grants
};

// Success when the item's security lets only the trusted accounts change it
// as its kind of item matters; else the first reason found: the owner, a
// NULL DACL, or the first entry granting a guarded right.
Expected<void, UntrustedChange> CheckCoreItem(const ObjectSecurity& security, CoreItem item,
                                              const std::vector<std::string>& trusted);

// The items to check for a canonical core path, the file first, then its
// folder, then each folder above it up to the root:
//   \\?\C:\Apps\Core\core.exe -> core.exe (file), \\?\C:\Apps\Core (folder),
//                                \\?\C:\Apps, \\?\C:\ (above)
std::vector<std::pair<std::wstring, CoreItem>> CoreFolderItems(std::wstring_view canonical_core);

// The refusal's text for `item_path`, the account written as `account`:
//   core path is not protected: NT AUTHORITY\Authenticated Users (S-1-5-11)
//   may create files, create folders in \\?\C:\Apps\Core; only SYSTEM, ...
std::string UntrustedChangeText(const UntrustedChange& change, CoreItem item, std::string_view item_path,
                                std::string_view account);

// "core path permissions cannot be read: <item> (<error>)"
std::string UnreadableSecurityText(std::string_view item_path, std::string_view error);

}  // namespace trembit::helper::ops
