#pragma once
// The largest payload of one frame on the helper's pipe, requests and replies
// alike: the transport refuses a longer request, and replies are built to fit.
#include <cstdint>

namespace trembit::helper {

inline constexpr std::uint64_t kFrameLimit = 1048576;  // exactly 1 MiB is allowed

}  // namespace trembit::helper
