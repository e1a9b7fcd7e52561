#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "ipc/frame.h"
#include "trembit/expected_gtest.h"

namespace trembit::helper::ipc {
namespace {

TEST(FrameTest, LengthIsLittleEndian) {
  EXPECT_EQ(DecodeLength({0x0A, 0, 0, 0}), 10u);
  EXPECT_EQ(DecodeLength({0x00, 0x00, 0x10, 0x00}), 1048576u);
  EXPECT_EQ(DecodeLength({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu);
  EXPECT_EQ(EncodeLength(0x01020304), (LengthPrefix{4, 3, 2, 1}));
}

TEST(FrameTest, LimitIsOneMebibyteInclusive) {
  EXPECT_TRUE(Succeeded(CheckFrameLength(0)));
  EXPECT_TRUE(Succeeded(CheckFrameLength(1048576)));
  EXPECT_EQ(CheckFrameLength(1048577), Unexpected("frame too large: 1048577"));
  EXPECT_EQ(CheckFrameLength(0xFFFFFFFFu), Unexpected("frame too large: 4294967295"));
}

// Plays the pipe: hands `bytes` to the reader in reads of at most
// `largest_read` bytes, as far as the reader asks for them. Checks on every
// read that storage never runs ahead of the data by more than one step.
std::size_t Feed(FrameReader& reader, std::string_view bytes, std::size_t largest_read) {
  std::size_t offered = 0;
  while (!reader.Complete() && offered < bytes.size()) {
    const std::span<char> space = reader.NextBuffer();
    if (space.empty()) break;
    EXPECT_LE(space.size(), FrameReader::kMaxStep);
    EXPECT_LE(reader.Reserved(), reader.Received() + FrameReader::kMaxStep);
    const std::size_t count = std::min({space.size(), largest_read, bytes.size() - offered});
    std::copy_n(bytes.data() + offered, count, space.data());
    offered += count;
    if (!reader.Commit(count)) break;
  }
  return offered;
}

std::string FrameOf(const std::string& payload) {
  const LengthPrefix prefix = EncodeLength(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

TEST(FrameReaderTest, AssemblesFramesFromReadsOfAnySize) {
  std::string big(kFrameLimit, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 1},      {"x", 1},    {"hello", 2}, {"hello", 1 << 20},        {big, 1 << 20},
      {big, 65536}, {big, 1000}, {big, 300},   {big.substr(0, 70000), 3},
  };
  for (const auto& [payload, largest_read] : cases) {
    FrameReader reader;
    // Only the first read, for the prefix and the payload's start together,
    // may bring part of a second frame behind the first; it is dropped.
    const std::string bytes = FrameOf(payload) + FrameOf("second");
    const std::size_t first_read = std::min(largest_read, 4 + FrameReader::kStartBytes);
    EXPECT_EQ(Feed(reader, bytes, largest_read), std::min(bytes.size(), std::max(payload.size() + 4, first_read)))
        << payload.size() << "/" << largest_read;
    ASSERT_TRUE(reader.Complete()) << payload.size() << "/" << largest_read;
    EXPECT_TRUE(reader.Payload() == payload) << payload.size() << "/" << largest_read;
    EXPECT_TRUE(reader.NextBuffer().empty());
  }
}

// The payload's first bytes go into the reader itself: an announced length
// allocates nothing until payload bytes have arrived and more are due.
TEST(FrameReaderTest, AnnouncedLengthReservesNothingUntilDataArrives) {
  FrameReader reader;
  const std::string big = FrameOf(std::string(kFrameLimit, 'z'));
  Feed(reader, big.substr(0, 4), 4);
  EXPECT_EQ(reader.NextBuffer().size(), FrameReader::kStartBytes);
  EXPECT_EQ(reader.Reserved(), 0u);
  Feed(reader, big.substr(4, FrameReader::kStartBytes), 1 << 20);
  // The start moves into the first step's storage, the next read goes behind it.
  EXPECT_EQ(reader.NextBuffer().size(), FrameReader::kFirstStep - FrameReader::kStartBytes);
  EXPECT_EQ(reader.Reserved(), FrameReader::kFirstStep);
  // A short frame asks for exactly its length, nothing past it, and needs no
  // storage beyond the reader.
  FrameReader short_frame;
  Feed(short_frame, FrameOf("0123456789"), 1);
  EXPECT_TRUE(short_frame.Complete());
  EXPECT_EQ(short_frame.Payload(), "0123456789");
  EXPECT_EQ(short_frame.Reserved(), 0u);
}

TEST(FrameReaderTest, RefusesAnOversizedLengthAtOnce) {
  FrameReader reader;
  const auto prefix = EncodeLength(static_cast<std::uint32_t>(kFrameLimit + 1));
  const std::span<char> space = reader.NextBuffer();
  ASSERT_EQ(space.size(), 4 + FrameReader::kStartBytes);
  std::copy(prefix.begin(), prefix.end(), space.data());
  EXPECT_EQ(reader.Commit(4), Unexpected("frame too large: 1048577"));
  EXPECT_TRUE(reader.NextBuffer().empty());
  EXPECT_EQ(reader.Reserved(), 0u);
}

TEST(FrameReaderTest, EndOfStreamIsSilentOnlyBeforeAFullLength) {
  const std::pair<std::size_t, Expected<void>> cases[] = {
      {0, {}}, {3, {}}, {4, Unexpected("early eof")}, {9, Unexpected("early eof")}};
  for (const auto& [arrived, expected] : cases) {
    FrameReader reader;
    Feed(reader, FrameOf("0123456789").substr(0, arrived), 1);
    EXPECT_FALSE(reader.Complete());
    EXPECT_EQ(reader.CheckEndOfStream(), expected) << arrived;
  }
}

// A frame's share of the shared budget is taken at once, for its whole
// payload and the reply room, when its storage first outgrows the
// connection's free bytes; a frame whose share does not fit stops there
// holding nothing of the budget, and goes on once room is made.
TEST(FrameReaderTest, TakesTheWholeFramesShareAtItsFirstNeed) {
  constexpr std::size_t kLimit = 200000;
  constexpr std::size_t kReplyRoom = 1024;
  ByteBudget budget(kLimit);
  {
    BudgetLease small_lease(budget);
    FrameReader small(small_lease, kReplyRoom);
    Feed(small, FrameOf(std::string(kFreeBytes, 's')), 1 << 20);
    EXPECT_TRUE(small.Complete());
    EXPECT_EQ(budget.InUse(), 0u) << "a request within the free bytes takes nothing";

    BudgetLease lease(budget);
    FrameReader reader(lease, kReplyRoom);
    const std::string first = FrameOf(std::string(150000, 'b'));
    Feed(reader, first.substr(0, 5000), 1 << 20);
    EXPECT_EQ(reader.BudgetedForAll(), BudgetedBytes(PageBuffer::RoundUpToPages(150000 + kReplyRoom)));
    EXPECT_EQ(lease.Held(), reader.BudgetedForAll()) << "the whole share after the first budgeted step";
    Feed(reader, std::string_view(first).substr(5000), 1 << 20);
    EXPECT_TRUE(reader.Complete());
    EXPECT_EQ(budget.InUse(), reader.BudgetedForAll());

    BudgetLease other_lease(budget);
    FrameReader other(other_lease, kReplyRoom);
    const std::size_t fed = Feed(other, FrameOf(std::string(100000, 'o')), 1 << 20);
    EXPECT_FALSE(other.Complete());
    EXPECT_EQ(fed, 4 + kFreeBytes) << "stopped where its storage outgrew the free bytes";
    EXPECT_EQ(other_lease.Held(), 0u);
    EXPECT_EQ(other.ShortOfBudget(), other.BudgetedForAll());

    // Once the first frame's share is back, the other one goes on.
    reader.FreePayload();
    lease.Release();
    EXPECT_FALSE(other.NextBuffer().empty());
    EXPECT_EQ(other.ShortOfBudget(), 0u);
    EXPECT_EQ(other_lease.Held(), other.BudgetedForAll());
  }
  EXPECT_EQ(budget.InUse(), 0u) << "leases give everything back when they end";
}

// The payload's storage is whole pages, never more than the announced
// length rounded up to a page.
TEST(FrameReaderTest, StorageIsWholePagesWithinTheAnnouncedLength) {
  for (const std::size_t length : {513u, 4096u, 4097u, 70000u}) {
    FrameReader reader;
    Feed(reader, FrameOf(std::string(length, 'p')), 1 << 20);
    ASSERT_TRUE(reader.Complete()) << length;
    EXPECT_EQ(reader.Reserved(), PageBuffer::RoundUpToPages(length)) << length;
    EXPECT_EQ(reader.Payload(), std::string(length, 'p')) << length;
    reader.FreePayload();
    EXPECT_EQ(reader.Reserved(), 0u);
  }
}

// A reply frame is the prefix and the payload in one piece; one beyond the
// free bytes sits in pages of its own, which is what its budget covers.
TEST(ReplyFrameTest, PrefixAndPayloadInOnePiece) {
  const struct {
    std::size_t payload;
    std::size_t storage;
  } cases[] = {
      {.payload = 0, .storage = 4},
      {.payload = kFreeBytes - 4, .storage = kFreeBytes},
      {.payload = kFreeBytes - 3, .storage = 2 * PageBuffer::kPageSize},
      {.payload = kFrameLimit, .storage = kFrameLimit + PageBuffer::kPageSize},
  };
  for (const auto& c : cases) {
    std::string payload(c.payload, 'r');
    if (!payload.empty()) payload.back() = 'z';
    std::string taken = payload;
    const ReplyFrame frame(std::move(taken));
    // NOLINTNEXTLINE(bugprone-use-after-move): the frame must have freed what it took
    EXPECT_EQ(taken.capacity(), std::string().capacity()) << "the payload is freed once copied";
    const std::span<const char> bytes = frame.Bytes();
    EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), FrameOf(payload)) << c.payload;
    EXPECT_EQ(frame.Storage(), c.storage) << c.payload;
  }
}

TEST(PageBufferTest, CommitsWholePagesWithinItsCapacity) {
  PageBuffer buffer(10000);
  EXPECT_EQ(buffer.Capacity(), 3 * PageBuffer::kPageSize);
  EXPECT_EQ(buffer.Committed(), 0u);
  buffer.Commit(1);
  EXPECT_EQ(buffer.Committed(), PageBuffer::kPageSize);
  buffer.Data()[PageBuffer::kPageSize - 1] = 'a';
  buffer.Commit(1 << 20);  // never beyond the capacity
  EXPECT_EQ(buffer.Committed(), buffer.Capacity());
  buffer.Data()[buffer.Capacity() - 1] = 'b';

  PageBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.Data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(moved.Data()[PageBuffer::kPageSize - 1], 'a');
  moved.Release();
  EXPECT_EQ(moved.Data(), nullptr);
  EXPECT_EQ(moved.Committed(), 0u);
}

TEST(ByteBudgetTest, TakesOnlyWhatFits) {
  ByteBudget budget(100);
  EXPECT_TRUE(budget.TryTake(60));
  EXPECT_FALSE(budget.TryTake(41));
  EXPECT_TRUE(budget.TryTake(40));
  EXPECT_FALSE(budget.TryTake(1));
  budget.Give(100);
  BudgetLease lease(budget);
  EXPECT_TRUE(lease.Cover(70));
  EXPECT_FALSE(lease.Cover(101));
  EXPECT_EQ(lease.Held(), 70u);
  EXPECT_TRUE(lease.Cover(100));
  EXPECT_EQ(budget.InUse(), 100u);
  // A reply takes its request's place: the excess goes back.
  EXPECT_TRUE(lease.Resize(30));
  EXPECT_EQ(budget.InUse(), 30u);
  EXPECT_FALSE(lease.Resize(101));
  EXPECT_EQ(lease.Held(), 30u);
  lease.Release();
  EXPECT_EQ(budget.InUse(), 0u);
}

// While a request waits for room, nobody takes any in turn: the room freed
// goes to the waiting ones first (the watch hands it out ahead of others).
TEST(ByteBudgetTest, WhileSomeoneWaitsRoomIsTakenOnlyAhead) {
  ByteBudget budget(100);
  BudgetLease lease(budget);
  budget.StartWaiting();
  EXPECT_FALSE(budget.TryTake(10));
  EXPECT_FALSE(lease.Cover(10));
  EXPECT_TRUE(lease.Resize(0)) << "giving back needs no turn";
  EXPECT_TRUE(lease.Cover(10, Turn::kAhead));
  EXPECT_FALSE(budget.TryTake(91, Turn::kAhead)) << "ahead still only what fits";
  budget.StopWaiting();
  EXPECT_TRUE(budget.TryTake(90));
  EXPECT_EQ(budget.Free(), 0u);
  budget.Give(90);
}

}  // namespace
}  // namespace trembit::helper::ipc
