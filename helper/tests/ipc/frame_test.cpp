#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "expected_gtest.h"
#include "ipc/frame.h"

namespace trembit::helper::ipc {
namespace {

TEST(FrameTest, LengthIsLittleEndian) {
  EXPECT_EQ(decode_length({0x0A, 0, 0, 0}), 10u);
  EXPECT_EQ(decode_length({0x00, 0x00, 0x10, 0x00}), 1048576u);
  EXPECT_EQ(decode_length({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu);
  EXPECT_EQ(encode_length(0x01020304), (LengthPrefix{4, 3, 2, 1}));
}

TEST(FrameTest, LimitIsOneMebibyteInclusive) {
  EXPECT_TRUE(succeeded(check_frame_length(0)));
  EXPECT_TRUE(succeeded(check_frame_length(1048576)));
  EXPECT_EQ(check_frame_length(1048577), Unexpected("frame too large: 1048577"));
  EXPECT_EQ(check_frame_length(0xFFFFFFFFu), Unexpected("frame too large: 4294967295"));
}

// Plays the pipe: hands `bytes` to the reader in reads of at most
// `largest_read` bytes, as far as the reader asks for them. Checks on every
// read that storage never runs ahead of the data by more than one chunk.
std::size_t feed(FrameReader& reader, std::string_view bytes, std::size_t largest_read) {
  std::size_t offered = 0;
  while (!reader.complete() && offered < bytes.size()) {
    const std::span<char> space = reader.next_buffer();
    if (space.empty()) break;
    EXPECT_LE(space.size(), FrameReader::kMaxChunk);
    EXPECT_LE(reader.reserved(), reader.payload().size() + FrameReader::kMaxChunk);
    const std::size_t count = std::min({space.size(), largest_read, bytes.size() - offered});
    std::copy_n(bytes.data() + offered, count, space.data());
    offered += count;
    if (!reader.commit(count)) break;
  }
  return offered;
}

std::string frame_of(std::string payload) {
  const LengthPrefix prefix = encode_length(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

TEST(FrameReaderTest, AssemblesFramesFromReadsOfAnySize) {
  std::string big(kFrameLimit, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 1}, {"x", 1}, {"hello", 2}, {big, 1 << 20}, {big, 65536}, {big, 1000}, {big.substr(0, 70000), 3},
  };
  for (const auto& [payload, largest_read] : cases) {
    FrameReader reader;
    // A second frame behind the first is never asked for.
    const std::string bytes = frame_of(payload) + frame_of("second");
    EXPECT_EQ(feed(reader, bytes, largest_read), payload.size() + 4);
    ASSERT_TRUE(reader.complete()) << payload.size() << "/" << largest_read;
    EXPECT_TRUE(reader.payload() == payload) << payload.size() << "/" << largest_read;
    EXPECT_TRUE(reader.next_buffer().empty());
  }
}

TEST(FrameReaderTest, AnnouncedLengthReservesNothingUntilDataArrives) {
  FrameReader reader;
  feed(reader, frame_of(std::string(kFrameLimit, 'z')).substr(0, 4), 4);
  EXPECT_EQ(reader.next_buffer().size(), FrameReader::kFirstChunk);
  EXPECT_EQ(reader.reserved(), FrameReader::kFirstChunk);
  // A short frame asks for exactly its length, nothing past it.
  FrameReader short_frame;
  feed(short_frame, frame_of("0123456789").substr(0, 4), 4);
  EXPECT_EQ(short_frame.next_buffer().size(), 10u);
  EXPECT_EQ(short_frame.reserved(), 10u);
}

TEST(FrameReaderTest, RefusesAnOversizedLengthAtOnce) {
  FrameReader reader;
  const auto prefix = encode_length(static_cast<std::uint32_t>(kFrameLimit + 1));
  const std::span<char> space = reader.next_buffer();
  ASSERT_EQ(space.size(), 4u);
  std::copy(prefix.begin(), prefix.end(), space.data());
  EXPECT_EQ(reader.commit(4), Unexpected("frame too large: 1048577"));
  EXPECT_TRUE(reader.next_buffer().empty());
  EXPECT_EQ(reader.reserved(), 0u);
}

TEST(FrameReaderTest, EndOfStreamIsSilentOnlyBeforeAFullLength) {
  const std::pair<std::size_t, Expected<void>> cases[] = {
      {0, {}}, {3, {}}, {4, Unexpected("early eof")}, {9, Unexpected("early eof")}};
  for (const auto& [arrived, expected] : cases) {
    FrameReader reader;
    feed(reader, frame_of("0123456789").substr(0, arrived), 1);
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.check_end_of_stream(), expected) << arrived;
  }
}

}  // namespace
}  // namespace trembit::helper::ipc
