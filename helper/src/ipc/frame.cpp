#include "ipc/frame.h"

#include <algorithm>
#include <string>

namespace trembit::helper::ipc {

std::uint32_t DecodeLength(const LengthPrefix& prefix) {
  return static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
         static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
}

LengthPrefix EncodeLength(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

Expected<void> CheckFrameLength(std::uint64_t length) {
  if (length <= kFrameLimit) return {};
  return Unexpected("frame too large: " + std::to_string(length));
}

std::span<char> FrameReader::NextBuffer() {
  switch (state_) {
    case State::kPrefix:
      return {reinterpret_cast<char*>(prefix_.data()) + prefix_received_, prefix_.size() - prefix_received_};
    case State::kPayload: {
      // Storage grows only once the last chunk is full, so a client that
      // trickles single bytes costs no more copying than one that sends
      // whole chunks. reserve() of a vector allocates exactly what is asked
      // (a string would double), so storage stays within one chunk of what
      // has arrived.
      if (payload_.capacity() == received_) {
        const std::size_t chunk = std::clamp(received_, kFirstChunk, kMaxChunk);
        payload_.reserve(received_ + std::min<std::size_t>(chunk, length_ - received_));
      }
      const std::size_t room = std::min<std::size_t>(length_ - received_, payload_.capacity() - received_);
      payload_.resize(received_ + room);
      return {payload_.data() + received_, room};
    }
    default:
      return {};
  }
}

Expected<void> FrameReader::Commit(std::size_t count) {
  if (state_ == State::kPrefix) {
    prefix_received_ += count;
    if (prefix_received_ < prefix_.size()) return {};
    length_ = DecodeLength(prefix_);
    if (auto within_limit = CheckFrameLength(length_); !within_limit) {
      state_ = State::kRefused;
      return within_limit;
    }
    state_ = length_ == 0 ? State::kComplete : State::kPayload;
    return {};
  }
  if (state_ == State::kPayload) {
    // The storage keeps the size NextBuffer() gave it: shrinking it back
    // here would zero-fill the same room again before every read.
    received_ += count;
    if (received_ == length_) state_ = State::kComplete;
  }
  return {};
}

Expected<void> FrameReader::CheckEndOfStream() const {
  if (state_ == State::kPrefix) return {};
  return Unexpected("early eof");
}

}  // namespace trembit::helper::ipc
