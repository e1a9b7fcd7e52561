#pragma once
// Frames on the helper's pipe: a 4-byte little-endian payload length, then the
// payload. Requests and replies share the same limit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/frame_limit.h"
#include "trembit/expected.h"

namespace trembit::helper::ipc {

using helper::kFrameLimit;

using LengthPrefix = std::array<std::uint8_t, 4>;

// {0x0A, 0, 0, 0} -> 10
std::uint32_t DecodeLength(const LengthPrefix& prefix);
// 10 -> {0x0A, 0, 0, 0}
LengthPrefix EncodeLength(std::uint32_t length);

// Succeeds for a length within the limit, else fails with
// "frame too large: <length>".
Expected<void> CheckFrameLength(std::uint64_t length);

// Collects one request frame from reads of whatever size the pipe delivers.
// The announced length is never trusted for memory: the payload's storage
// grows by one chunk only once the previous chunk has filled, so a client
// that announces 1 MiB and stalls holds 4 KiB, not 1 MiB. A chunk is as large
// as what has arrived so far (at least 4 KiB, at most 64 KiB), which keeps
// the reads and copies for a full 1 MiB frame few however the client splits
// its writes. Nothing past the frame's end is ever asked for, so a second
// frame stays unread in the pipe.
class FrameReader {
 public:
  static constexpr std::size_t kFirstChunk = 4096;
  static constexpr std::size_t kMaxChunk = 65536;

  // Where the next read goes: the rest of the length prefix, then at most one
  // chunk of payload. Empty once the frame is complete or refused.
  std::span<char> NextBuffer();

  // Takes `count` bytes read into the last buffer. Fails with the error that
  // ends the connection: "frame too large: <length>" as soon as the prefix
  // announces more than the limit.
  Expected<void> Commit(std::size_t count);

  bool Complete() const { return state_ == State::kComplete; }

  // What the end of the stream means now: success while the length prefix is
  // incomplete (the client left without a request), otherwise the error
  // "early eof".
  Expected<void> CheckEndOfStream() const;

  std::string_view Payload() const { return {payload_.data(), received_}; }

  // Bytes of payload storage held; for the growth bound's tests.
  std::size_t Reserved() const { return payload_.capacity(); }

 private:
  enum class State { kPrefix, kPayload, kComplete, kRefused };

  State state_ = State::kPrefix;
  LengthPrefix prefix_{};
  std::size_t prefix_received_ = 0;
  std::uint32_t length_ = 0;
  std::vector<char> payload_;
  std::size_t received_ = 0;
};

}  // namespace trembit::helper::ipc
