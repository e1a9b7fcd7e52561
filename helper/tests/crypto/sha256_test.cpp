#include "crypto/sha256.h"
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trembit::crypto {
namespace {

using helper::ToHex;

std::vector<std::uint8_t> Repeated(std::uint8_t byte, std::size_t count) {
  return std::vector<std::uint8_t>(count, byte);
}

// Copies the bytes so that a case owns its message. The view's length leaves out the literal's
// closing NUL, which would change the digest.
std::vector<std::uint8_t> TextBytes(std::string_view text) {
  auto span = BytesOf(text);
  return {span.begin(), span.end()};
}

struct DigestCase {
  const char* name;
  std::vector<std::uint8_t> message;
  const char* expected;
};

// FIPS 180-4 example messages (and the empty message).
TEST(Sha256, MatchesPublishedVectors) {
  const DigestCase cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", TextBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", TextBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", Repeated('a', 1'000'000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(Sha256(c.message).value()), c.expected) << c.name;
  }
}

TEST(Sha256Stream, ChunkedInputGivesTheOneShotDigest) {
  const auto message = Repeated('a', 1'000'000);
  for (std::size_t chunk :
       {std::size_t{1} << 16, std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{4099}}) {
    auto stream = Sha256Stream::Start().value();
    std::span<const std::uint8_t> rest(message);
    if (chunk == 1) rest = rest.first(1000);  // byte by byte is slow; the short prefix shows the same
    Digest expected = Sha256(rest).value();
    while (!rest.empty()) {
      auto piece = rest.first(std::min(chunk, rest.size()));
      ASSERT_TRUE(stream.Update(piece));
      rest = rest.subspan(piece.size());
    }
    EXPECT_EQ(stream.Finish().value(), expected) << "chunk " << chunk;
  }
}

TEST(Sha256Stream, MovedStreamKeepsItsState) {
  auto first = Sha256Stream::Start().value();
  ASSERT_TRUE(first.Update(BytesOf("ab")));
  Sha256Stream second(std::move(first));
  ASSERT_TRUE(second.Update(BytesOf("c")));
  EXPECT_EQ(ToHex(second.Finish().value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct MacCase {
  const char* name;
  std::vector<std::uint8_t> key = {};
  std::vector<std::uint8_t> message = {};
  const char* expected;
};

// RFC 4231 test cases 1-4, 6 and 7 (6 and 7 use keys longer than a block,
// which HMAC hashes first), and an empty key, which is a valid key.
TEST(HmacSha256, MatchesPublishedVectors) {
  std::vector<std::uint8_t> counting_key;
  for (std::uint8_t b = 1; b <= 25; ++b) counting_key.push_back(b);
  const MacCase cases[] = {
      {.name = "case 1",
       .key = Repeated(0x0b, 20),
       .message = TextBytes("Hi There"),
       .expected = "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {.name = "case 2",
       .key = TextBytes("Jefe"),
       .message = TextBytes("what do ya want for nothing?"),
       .expected = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {.name = "case 3",
       .key = Repeated(0xaa, 20),
       .message = Repeated(0xdd, 50),
       .expected = "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {.name = "case 4",
       .key = counting_key,
       .message = Repeated(0xcd, 50),
       .expected = "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {.name = "case 6",
       .key = Repeated(0xaa, 131),
       .message = TextBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       .expected = "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {.name = "case 7",
       .key = Repeated(0xaa, 131),
       .message = TextBytes("This is a test using a larger than block-size key and a larger than block-size data. "
                            "The key needs to be hashed before being used by the HMAC algorithm."),
       .expected = "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {.name = "empty key and message", .expected = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {.name = "empty key",
       .message = TextBytes("abc"),
       .expected = "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(HmacSha256(c.key, c.message).value()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trembit::crypto
