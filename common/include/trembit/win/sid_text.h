#pragma once
// A SID as its text ("S-1-5-18"), the form the helper compares and reports
// accounts in.
#include <windows.h>
#include <sddl.h>

#include <string>

#include "trembit/expected.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace trembit::win {

inline Expected<std::string> SidText(PSID sid) {
  UniqueLocal<wchar_t> text;
  if (!::ConvertSidToStringSidW(sid, text.put())) return UnexpectedLastError("Failed to write a SID as text");
  return ToUtf8Lossy(text.get());
}

}  // namespace trembit::win
