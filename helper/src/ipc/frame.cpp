#include "ipc/frame.h"

namespace trembit::helper::ipc {

std::uint32_t decode_length(const LengthPrefix& prefix) {
  return static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
         static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
}

LengthPrefix encode_length(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::optional<std::string> oversize_error(std::uint64_t length) {
  if (length <= kFrameLimit) return std::nullopt;
  return "frame too large: " + std::to_string(length);
}

}  // namespace trembit::helper::ipc
