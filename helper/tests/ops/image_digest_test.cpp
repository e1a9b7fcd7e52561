/*
 * Feeds ImageDigest the same bytes in pieces of different sizes and compares the hex result with
 * known SHA-256 values and with a digest made in one call. The result must not depend on the
 * engine or on where the input is split.
 */
#include "ops/image_digest.h"

#include <gtest/gtest.h>

#include <vector>

namespace trembit::helper::ops {
namespace {

// The last piece is shortened to what is left: 130 bytes in chunks of 63 go in as 63, 63 and 4.
// Empty data makes no update call at all.
std::string digest_in_chunks(ImageDigest::Engine engine, const std::vector<std::uint8_t>& data, std::size_t chunk) {
  ImageDigest digest(engine);
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    digest.update(std::span(data).subspan(at, std::min(chunk, data.size() - at)));
  }
  return digest.finish_hex();
}

TEST(ImageDigest, KnownVectors) {
  for (auto engine : {ImageDigest::Engine::kAuto, ImageDigest::Engine::kPlatform}) {
    EXPECT_EQ(digest_in_chunks(engine, {}, 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(digest_in_chunks(engine, abc, 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

// Every length around the padding boundaries and chunk splits that straddle
// blocks give the same digest as the platform's one-piece SHA-256.
TEST(ImageDigest, MatchesThePlatformForAnyLengthAndSplit) {
  std::vector<std::uint8_t> data(3 * 65536 + 200);
  // The i / 7 term breaks the 256-byte period that i * 131 alone would have.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 65535u, 65536u, 65537u, 3u * 65536u + 200u}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    std::vector<std::uint8_t> piece(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string expected = crypto::to_hex(crypto::sha256(piece));
    for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65536}}) {
      // At the largest length, 196808 bytes, single-byte chunks would need as many update calls.
      if (chunk == 1 && length > 1000) continue;
      EXPECT_EQ(digest_in_chunks(ImageDigest::Engine::kAuto, piece, chunk), expected) << length << "/" << chunk;
    }
  }
  std::printf("SHA extensions on this processor: %s\n", ImageDigest::processor_has_sha_extensions() ? "yes" : "no");
}

}  // namespace
}  // namespace trembit::helper::ops
