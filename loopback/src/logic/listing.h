#pragma once
// What "--list" prints: every enumerated AppContainer on one line, and the
// bytes those lines take when the output is not a console.
#include <string>
#include <vector>

#include "logic/exemptions.h"

namespace trembit::loopback {

// One line per entry, in enumeration order: the SID text, the AppContainer
// name, the display name and "Exempt" or "Blocked" (whether `configured`
// holds the SID text), separated by tabs. An entry without SID text is
// "Blocked" with an empty first field. A control character inside a name (a
// tab or a line break would split the line) is written as a space, so every
// line has exactly four fields:
//   {L"Näme", L"pkg.one", L"S-1-15-2-1"} configured -> L"S-1-15-2-1\tpkg.one\tNäme\tExempt"
std::vector<std::wstring> ListLines(const std::vector<AppContainerEntry>& entries,
                                    const std::vector<std::wstring>& configured);

// The lines as a pipe or a file receives them: UTF-8 without a byte order
// mark, each line ended by CR LF. A character UTF-8 cannot hold (an unpaired
// surrogate) becomes U+FFFD.
std::string RedirectedBytes(const std::vector<std::wstring>& lines);

}  // namespace trembit::loopback
