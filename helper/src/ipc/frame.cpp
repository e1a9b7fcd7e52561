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

namespace {
constexpr std::size_t kPrefixBytes = sizeof(LengthPrefix);
}  // namespace

std::span<char> FrameReader::NextBuffer() {
  switch (state_) {
    case State::kPrefix:
      return {head_.data() + prefix_received_, head_.size() - prefix_received_};
    case State::kPayload:
      if (received_ < kStartBytes) {
        return {head_.data() + kPrefixBytes + received_, std::min<std::size_t>(length_, kStartBytes) - received_};
      }
      return NextStepSpace();
    default:
      return {};
  }
}

std::span<char> FrameReader::NextStepSpace() {
  short_of_budget_ = 0;
  if (received_ >= pages_.Committed()) {
    const std::size_t committed = pages_.Committed();
    const std::size_t storage =
        std::min(committed + std::clamp(committed, kFirstStep, kMaxStep), PageBuffer::RoundUpToPages(length_));
    // The whole share at the first step that needs budget; it covers every later one.
    if (lease_ && BudgetedBytes(storage) > 0 && !lease_->Cover(BudgetedForAll())) {
      short_of_budget_ = BudgetedForAll() - lease_->Held();
      return {};
    }
    if (pages_.Capacity() == 0) {
      // The first step: the payload moves out of the reader, once.
      pages_ = PageBuffer(length_);
      pages_.Commit(storage);
      std::copy(head_.begin() + kPrefixBytes, head_.end(), pages_.Data());
    } else {
      pages_.Commit(storage);
    }
  }
  return {pages_.Data() + received_, std::min<std::size_t>(pages_.Committed(), length_) - received_};
}

Expected<void> FrameReader::Commit(std::size_t count) {
  if (state_ == State::kPrefix) {
    prefix_received_ += count;
    if (prefix_received_ < kPrefixBytes) return {};
    LengthPrefix prefix{};
    std::copy_n(head_.begin(), kPrefixBytes, reinterpret_cast<char*>(prefix.data()));
    length_ = DecodeLength(prefix);
    if (auto within_limit = CheckFrameLength(length_); !within_limit) {
      state_ = State::kRefused;
      return within_limit;
    }
    // The same read may have brought the payload's start, and more.
    received_ = std::min<std::size_t>(prefix_received_ - kPrefixBytes, length_);
    state_ = received_ == length_ ? State::kComplete : State::kPayload;
    return {};
  }
  if (state_ == State::kPayload) {
    received_ += count;
    if (received_ == length_) state_ = State::kComplete;
  }
  return {};
}

std::string_view FrameReader::Payload() const {
  if (pages_.Data() != nullptr) return {pages_.Data(), length_};
  return {head_.data() + kPrefixBytes, std::min<std::size_t>(length_, kStartBytes)};
}

void FrameReader::FreePayload() {
  pages_.Release();
  length_ = 0;
}

Expected<void> FrameReader::CheckEndOfStream() const {
  if (state_ == State::kPrefix) return {};
  return Unexpected("early eof");
}

ReplyFrame::ReplyFrame(std::string&& payload) : size_(sizeof(LengthPrefix) + payload.size()) {
  const LengthPrefix prefix = EncodeLength(static_cast<std::uint32_t>(payload.size()));
  if (size_ <= kFreeBytes) {
    small_.reserve(size_);
    small_.append(prefix.begin(), prefix.end()).append(payload);
  } else {
    pages_ = PageBuffer(size_);
    pages_.Commit(size_);
    std::copy(payload.begin(), payload.end(), std::copy(prefix.begin(), prefix.end(), pages_.Data()));
  }
  // Freed here, not with the caller's expression: that may be an await
  // that lasts as long as the write.
  std::string().swap(payload);
}

std::span<const char> ReplyFrame::Bytes() const {
  if (pages_.Data() != nullptr) return {pages_.Data(), size_};
  return {small_.data(), small_.size()};
}

std::size_t ReplyFrame::Storage() const {
  return pages_.Data() != nullptr ? pages_.Committed() : small_.size();
}

std::size_t ReplyFrame::StorageFor(std::size_t payload) {
  const std::size_t frame = kPrefixBytes + payload;
  return frame <= kFreeBytes ? frame : PageBuffer::RoundUpToPages(frame);
}

}  // namespace trembit::helper::ipc
