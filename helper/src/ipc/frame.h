#pragma once
// Frames on the helper's pipe: a 4-byte little-endian payload length, then the
// payload. Requests and replies share the same limit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/frame_limit.h"
#include "ipc/byte_budget.h"
#include "ipc/page_buffer.h"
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
// The first read asks for the length prefix and the payload's first bytes
// (up to kStartBytes) together, so a small request arrives in one read; the
// announced length is never trusted for memory: those first bytes go into
// the reader itself, and storage of its own is allocated only once they have
// arrived and more are due, so a client that announces 1 MiB and sends
// nothing holds no payload storage. That storage is one PageBuffer
// (page_buffer.h): address space for the whole announced length, reserved
// at no cost, whose pages are committed as the data arrives, each step as
// large as what has arrived so far (at least 4 KiB, at most 64 KiB), which
// keeps the reads for a full 1 MiB frame few however the client splits its
// writes. The payload grows in place, so it is never copied and is one piece
// when complete; storage stays within one step of what has arrived, and all
// of it goes back to the system when the payload is freed. After the first
// read nothing past the frame's end is asked for; what the first read
// brought beyond the frame (the start of a second frame) is dropped, so a
// second frame is never answered.
//
// With a lease, the frame's share of the byte budget is taken at once when
// its storage first outgrows the connection's free bytes (kFreeBytes): what
// the whole announced payload needs, and `reply_room` bytes beside it for the
// reply that may take its place, so a frame that was let in never stops
// half-way for want of room. A share that cannot be taken is not: NextBuffer()
// returns nothing and ShortOfBudget() says by how much, and the next
// NextBuffer() tries again.
class FrameReader {
 public:
  static constexpr std::size_t kStartBytes = 512;
  static constexpr std::size_t kFirstStep = 4096;
  static constexpr std::size_t kMaxStep = 65536;

  FrameReader() = default;
  explicit FrameReader(BudgetLease& lease, std::size_t reply_room = 0) : lease_(&lease), reply_room_(reply_room) {}

  // Where the next read goes: the rest of the length prefix with room for
  // the payload's start behind it, then the free part of the payload's start
  // or of its committed storage. Empty once the frame is complete or
  // refused, or while the next step does not fit the budget.
  std::span<char> NextBuffer();

  // Takes `count` bytes read into the last buffer. Fails with the error that
  // ends the connection: "frame too large: <length>" as soon as the prefix
  // announces more than the limit. Bytes beyond the frame's end are dropped.
  Expected<void> Commit(std::size_t count);

  bool Complete() const { return state_ == State::kComplete; }
  // Bytes the budget lacked for the next step at the last NextBuffer(); 0
  // when it fitted.
  std::size_t ShortOfBudget() const { return short_of_budget_; }

  // What the end of the stream means now: success while the length prefix is
  // incomplete (the client left without a request), otherwise the error
  // "early eof".
  Expected<void> CheckEndOfStream() const;

  // The whole payload once Complete().
  std::string_view Payload() const;

  // Frees the payload's storage. What the lease holds stays held: the
  // connection decides what becomes of it (its reply takes it over).
  void FreePayload();

  // Bytes of payload storage committed (the start inside the reader not
  // counted); for the growth bound's tests.
  std::size_t Reserved() const { return pages_.Committed(); }
  // Bytes of payload received so far.
  std::size_t Received() const { return received_; }
  // The frame's share of the budget: its whole payload's pages and the
  // reply room, beyond the free bytes (once the length is known).
  std::size_t BudgetedForAll() const { return BudgetedBytes(PageBuffer::RoundUpToPages(length_ + reply_room_)); }

 private:
  enum class State { kPrefix, kPayload, kComplete, kRefused };

  std::span<char> NextStepSpace();

  BudgetLease* lease_ = nullptr;
  std::size_t reply_room_ = 0;
  State state_ = State::kPrefix;
  // The length prefix, then the payload's start.
  std::array<char, sizeof(LengthPrefix) + kStartBytes> head_{};
  std::size_t prefix_received_ = 0;
  std::uint32_t length_ = 0;
  std::size_t received_ = 0;
  std::size_t short_of_budget_ = 0;
  PageBuffer pages_;  // the whole payload once it outgrew the start
};

// One reply frame, the length prefix and the payload in one piece, to be
// written in one go. A frame within a connection's free bytes (kFreeBytes)
// lives in an ordinary string; a larger one in pages of its own
// (page_buffer.h), so that what a reply holds, while a client leaves it
// unread, goes back to the system with it.
class ReplyFrame {
 public:
  // Takes the encoded payload, within the frame limit, and frees it as soon
  // as it is copied. Throws std::bad_alloc.
  explicit ReplyFrame(std::string&& payload);

  std::span<const char> Bytes() const;
  // Bytes of storage the frame holds, which its share of the budget covers.
  std::size_t Storage() const;
  // What Storage() will be for a frame of `payload` bytes, before it is made.
  static std::size_t StorageFor(std::size_t payload);

 private:
  std::string small_;
  PageBuffer pages_;
  std::size_t size_ = 0;
};

}  // namespace trembit::helper::ipc
