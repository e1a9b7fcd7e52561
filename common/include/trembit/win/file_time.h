#pragma once
// A FILETIME as the one number it stands for: 100-nanosecond ticks since
// 1601-01-01 00:00:00 UTC, the system clock's unit.
#include <windows.h>

#include <cstdint>

namespace trembit::win {

inline std::uint64_t FileTimeTicks(const FILETIME& time) noexcept {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The system clock now, in those ticks. Allocates nothing (the shell's crash
// path calls it).
inline std::uint64_t SystemTimeTicksNow() noexcept {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return FileTimeTicks(now);
}

}  // namespace trembit::win
