// The native build's clock: the C++ system clock counted the way Windows
// counts FILETIME (100 ns ticks since 1601-01-01 UTC).
#include <chrono>

#include "rpc/admission.h"

namespace trembit::helper::rpc {

std::uint64_t SystemFiletimeNow() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
  auto since_1970 = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto ticks = since_1970 + kUnixEpochTicks;
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

}  // namespace trembit::helper::rpc
