/*
 * Joins the two 32-bit halves of the precise system FILETIME into one 64-bit tick count.
 */
#include <windows.h>

#include "rpc/admission.h"

namespace trembit::helper::rpc {

std::uint64_t SystemFiletimeNow() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // Widened first, since a 32-bit value cannot be shifted by 32.
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace trembit::helper::rpc
