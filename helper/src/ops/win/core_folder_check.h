#pragma once
// The core folder check over the real system (the rule: core_folder_rule.h):
// the core file's security read on the handle the start holds, each folder's
// on a handle opened for READ_CONTROL, from the core's folder up to the
// root. Wine keeps no descriptor a program sets and reports its own default
// for every file and folder (the account the programs run as as owner with
// full access, SYSTEM full, Everyone read and execute), which the rule
// accepts, that account being the one the helper runs as; refusals are
// tested through the reader seam.
#include <windows.h>

#include <functional>
#include <string>

#include "ops/core_folder_rule.h"
#include "trembit/expected.h"

namespace trembit::helper::ops {

// A descriptor's owner and DACL as the rule sees them. Allow entries of
// every kind count (a callback entry's condition may hold); a deny entry
// counts only in its plain form (a conditional or object deny may not apply
// to the file). Fails on an entry the rule cannot read.
Expected<ObjectSecurity> SecurityOf(PSECURITY_DESCRIPTOR descriptor);

// The owner and DACL of an open item (GetSecurityInfo); fails with the
// system's message alone.
Expected<ObjectSecurity> ReadSecurity(HANDLE item);

// ReadSecurity, or what a test puts in its place.
using SecurityReader = std::function<Expected<ObjectSecurity>(HANDLE item)>;

// "NT AUTHORITY\Authenticated Users (S-1-5-11)", or the SID alone when the
// system knows no name for it.
std::string AccountText(const std::string& sid);

// Success when only the trusted accounts (the helper's own among them) can
// change the core at `canonical` (open as `core_file`), its folder and the
// folders above it; else the refusal's text.
Expected<void> CheckCoreFolder(const std::wstring& canonical, HANDLE core_file,
                               const SecurityReader& read = ReadSecurity);

}  // namespace trembit::helper::ops
