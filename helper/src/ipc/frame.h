#pragma once
// Frames on the helper's pipe: a 4-byte little-endian payload length, then the
// payload. Requests and replies share the same limit.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace trembit::helper::ipc {

inline constexpr std::uint64_t kFrameLimit = 1048576;  // exactly 1 MiB is allowed

using LengthPrefix = std::array<std::uint8_t, 4>;

// {0x0A, 0, 0, 0} -> 10
std::uint32_t decode_length(const LengthPrefix& prefix);
// 10 -> {0x0A, 0, 0, 0}
LengthPrefix encode_length(std::uint32_t length);

// Nothing for a length within the limit, else "frame too large: <length>".
std::optional<std::string> oversize_error(std::uint64_t length);

}  // namespace trembit::helper::ipc
