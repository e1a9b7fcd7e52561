#pragma once
// The system's message for a Windows error code, turned into the error texts
// of trembit/error_text.h (Windows only).
#include <windows.h>

#include <string>

namespace trembit {

// FormatMessageW's text for the code as UTF-8, or "" when the system has none.
std::string system_message(DWORD code);

// "<message> (os error <code>)"
std::string os_error(DWORD code);

// "<message> (0x8007XXXX)", or the HRESULT alone without a message.
std::string hresult_error(DWORD code);

}  // namespace trembit
