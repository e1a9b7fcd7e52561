#pragma once
// The "run as administrator" mark of a shortcut: the RunAsUser bit (0x2000)
// of the LinkFlags in the header of a .lnk file ([MS-SHLLINK] 2.1 and
// 2.1.1). The header is 0x4C bytes: HeaderSize (4 bytes, 0x4C), LinkCLSID
// (16 bytes, 00021401-0000-0000-C000-000000000046), then LinkFlags
// (4 bytes, little-endian) at offset 0x14.
//
// Written here rather than through IShellLinkDataList::SetFlags because
// Wine's shell link object drops the flag when it saves the file; setting the
// bit gives the same file as the interface does on Windows.
#include <string>
#include <string_view>

#include "trembit/expected.h"

namespace trembit::provision {

inline constexpr unsigned kRunAsUserFlag = 0x2000;

// Sets the bit in the file's bytes; fails for bytes that are no shell link.
Expected<void> MarkRunAsAdministrator(std::string& link_file);

// Whether the bit is set; false for bytes that are no shell link.
bool RunsAsAdministrator(std::string_view link_file);

}  // namespace trembit::provision
