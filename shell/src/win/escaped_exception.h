#pragma once
// A C++ exception must not leave a window procedure: the system's message
// dispatch cannot carry it, and a noexcept procedure would end in
// std::terminate, which skips the crash-dump filter. Window procedures run
// their body through CallGuarded, which turns an escaping exception into the
// same end as any other crash: the unhandled-exception filter (the minidump
// writer) runs, then the process ends.
#include <windows.h>

namespace trembit::shell {

// Exception code of the record the filter receives for an escaped C++
// exception (customer bit set, facility 0x054 'T').
inline constexpr DWORD kEscapedCppExceptionCode = 0xE0545243;

// Hands a record of kEscapedCppExceptionCode, with the caller's context, to
// the process's unhandled-exception filter and ends the process with that code.
[[noreturn]] void EndProcessForEscapedException() noexcept;

template <typename Body>
LRESULT CallGuarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    EndProcessForEscapedException();
  }
}

}  // namespace trembit::shell
