// The frame reader of a connection, fed a client's bytes in reads of varying
// size, as the pipe delivers them.
//
// Input: a mode byte, then what the client sends. Mode bits 0-6 set the
// largest read: 1..128 bytes, or 512..65536 with bit 7, which also makes the
// client send a whole frame of the announced length, its payload filled by
// repeating the input's bytes, so that frames up to the limit complete.
//
// Invariants: the reader's first read asks for the length prefix and the
// payload's start together, and after it the reader never asks for a byte
// past the frame's end, nor for more than one step at a time; what the first
// read brings beyond the frame is dropped; its storage stays within one step
// of what has arrived and within the announced length's pages; what it collects is
// exactly what was sent, and freeing it leaves nothing held; a length above
// the limit is refused right after the prefix; at the end of the stream it
// reports nothing before a full prefix and "early eof" after one.
#include <algorithm>
#include <string>

#include "check.h"
#include "fuzz_input.h"
#include "ipc/frame.h"

namespace {

using namespace trembit::helper::ipc;
using trembit::Expected;
using trembit::Unexpected;

LengthPrefix PrefixOf(std::string_view bytes) {
  LengthPrefix prefix{};
  for (std::size_t i = 0; i < 4; ++i) prefix[i] = static_cast<std::uint8_t>(bytes[i]);
  return prefix;
}

// The bytes the client sends: as given, or a full frame filled from them.
std::string ClientBytes(std::string_view given, bool whole_frame) {
  if (!whole_frame || given.size() < 4) return std::string(given);
  const std::uint64_t length = std::min<std::uint64_t>(DecodeLength(PrefixOf(given)), kFrameLimit);
  std::string fill(given.substr(4));
  if (fill.empty()) fill = "x";
  while (fill.size() < length) fill += fill;
  return std::string(given.substr(0, 4)) + fill.substr(0, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  const bool whole_frame = mode & 0x80;
  const std::size_t largest_read = whole_frame ? 512 * (1 + (mode & 0x7F)) : 1 + (mode & 0x7F);
  const std::string sent = ClientBytes(input.Rest(), whole_frame);

  FrameReader reader;
  std::size_t offered = 0;  // bytes of `sent` handed to the reader
  std::size_t step = 0;
  std::uint64_t length = 0;
  while (!reader.Complete() && offered < sent.size()) {
    const std::span<char> space = reader.NextBuffer();
    FUZZ_CHECK(!space.empty());
    const bool in_prefix = offered < 4;
    // The prefix with room for the start behind it; then never a byte past
    // the frame's end, never more than a step.
    FUZZ_CHECK(in_prefix ? offered + space.size() == 4 + FrameReader::kStartBytes
                         : offered + space.size() <= 4 + length);
    FUZZ_CHECK(space.size() <= FrameReader::kMaxStep);

    // Reads vary in size: 1, 2, ... up to the largest, then again; for a
    // whole frame from the largest down by at most 511, to keep runs short.
    const std::size_t read = whole_frame ? largest_read - step++ % 512 : 1 + step++ % largest_read;
    const std::size_t count = std::min({space.size(), sent.size() - offered, read});
    std::copy_n(sent.data() + offered, count, space.data());
    offered += count;
    const Expected<void> committed = reader.Commit(count);
    if (in_prefix && offered >= 4) {
      length = DecodeLength(PrefixOf(sent));
      FUZZ_CHECK(committed == CheckFrameLength(length));
      if (!committed) {
        FUZZ_CHECK(reader.NextBuffer().empty() && !reader.Complete());
        return 0;
      }
    } else {
      FUZZ_CHECK(committed);
    }
    if (offered > 4) {
      const std::size_t arrived = std::min<std::size_t>(offered - 4, length);
      // The payload is put together only once complete (and compared then).
      FUZZ_CHECK(reader.Received() == arrived);
      FUZZ_CHECK(reader.Reserved() <= PageBuffer::RoundUpToPages(length));
      FUZZ_CHECK(reader.Reserved() <= arrived + FrameReader::kMaxStep);
    }
  }

  if (offered >= 4 && offered >= 4 + length) {
    FUZZ_CHECK(reader.Complete());
    FUZZ_CHECK(reader.Payload() == std::string_view(sent).substr(4, length));
    FUZZ_CHECK(reader.NextBuffer().empty());
    // Freed before the reply is written: nothing of it stays held.
    reader.FreePayload();
    FUZZ_CHECK(reader.Reserved() == 0);
    return 0;
  }
  // The client stopped sending: the stream ends here.
  FUZZ_CHECK(!reader.Complete());
  const Expected<void> end = offered < 4 ? Expected<void>() : Unexpected("early eof");
  FUZZ_CHECK(reader.CheckEndOfStream() == end);
  return 0;
}
