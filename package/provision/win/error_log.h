#pragma once
// Windows Installer keeps no output of a program it runs, so every failure
// of TrembitProvision is also appended, as one line, to
// trembit_provision_error.log in the temporary folder of the account that
// ran it (C:\Windows\Temp or C:\Windows\SystemTemp for the install's deferred
// steps): "2027-01-04 10:11:12 UTC provision: <message>". No line holds a key.
#include <string>

namespace trembit::provision {

inline constexpr wchar_t kErrorLogName[] = L"trembit_provision_error.log";

// Best effort: a log that cannot be written changes nothing else.
void AppendErrorLog(const std::string& command, const std::string& message);

}  // namespace trembit::provision
