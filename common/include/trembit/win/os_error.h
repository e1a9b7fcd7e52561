#pragma once
// The system's message for a Windows error code, turned into the error texts
// of trembit/error_text.h (Windows only).
#include <windows.h>

#include <string>

namespace trembit {

// "<message> (os error <code>)", the message being FormatMessageW's text for
// the code ("Unknown error" when the system has none).
std::string OsError(DWORD code);

// "<message> (0x8007XXXX)", or the HRESULT alone without a message.
std::string HresultError(DWORD code);

}  // namespace trembit
