#pragma once
// The mark a crashing shell sets before it waits for its dump, so that a
// second start can tell that the running window it found belongs to a
// process that is ending, without sending that window anything: a named
// event per process, made at start-up, which the crash path sets with one
// call that allocates nothing (the crash may hold the heap's lock).
#include <windows.h>

#include <string>

#include "trembit/win/owners.h"

namespace trembit::shell {

// L"Local\\TrembitShellDying." + the process id in decimal: per session,
// like the windows a start can find.
std::wstring DyingMarkName(DWORD process_id);

// This process's mark, not set; empty when it cannot be made.
win::UniqueHandle CreateDyingMark();

// Whether the process `process_id` has set its mark: it is crashing.
bool IsDying(DWORD process_id);

}  // namespace trembit::shell
