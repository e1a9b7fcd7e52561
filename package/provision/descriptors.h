#pragma once
// The security descriptors the provisioning sets, as SDDL, built around the
// SID of the users allowed to use Trembit (the group, or the account the
// install named). Nobody else is named, so nobody else has any access:
// neither other local users nor AppContainer processes (no ACE for ALL
// APPLICATION PACKAGES). docs/deployment.md has the table of who may do what.
//
//   KeyFileDescriptor("S-1-5-21-1-2-3-1001")
//     -> "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)"
#include <string>
#include <string_view>

#include "trembit/expected.h"

namespace trembit::provision {

// Whether `text` is a SID in its string form ("S-1-5-32-545"): "S-1-", an
// authority and at least one sub-authority, all decimal. The descriptors
// take nothing else, so no text can add an ACE of its own.
bool IsSidText(std::string_view text);

// The key file: SYSTEM and Administrators full control, the users read.
Expected<std::string> KeyFileDescriptor(std::string_view users_sid);

// The key file's folder: SYSTEM and Administrators full control (inherited
// by what is made inside), the users list and traverse it (not inherited).
Expected<std::string> DataFolderDescriptor(std::string_view users_sid);

// The service's registry key and its subkeys: SYSTEM and Administrators
// only, since its Environment value holds the key.
std::string ServiceKeyDescriptor();

}  // namespace trembit::provision
