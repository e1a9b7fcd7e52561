/*
 * Hashes a byte stream either through the platform's stream object or with the processor's SHA
 * instructions; the constructor decides once, and a null platform_ marks the second path. There,
 * update() sends whole blocks straight to compress() and keeps the remainder, fewer than 64 bytes,
 * in pending_ for the next call. finish_hex() pads that remainder, compresses it and writes the
 * state out big-endian. It changes the state, so it comes last and once.
 */
#include <cstring>

#include "ops/image_digest.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#define TREMBIT_SHA_EXTENSIONS 1
#endif

namespace trembit::helper::ops {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef TREMBIT_SHA_EXTENSIONS
// The aligned load in the round loop needs the 16-byte alignment.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// FIPS 180-4 compression of whole 64-byte blocks with the SHA extensions.
// The instructions keep the state as the word pairs ABEF and CDGH; each
// sha256rnds2 does two rounds, and sha256msg1/msg2 extend the schedule four
// words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_with_sha_extensions(
    std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
  // Reverses the bytes within each 32-bit word, because SHA-256 reads its message big-endian and
  // x86 loads little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Register names list words from high to low. Swapping neighbours gives CDAB and reversing gives
  // EFGH; the align then joins AB with EF, and the blend joins CD with GH.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[16];
    for (int g = 0; g < 4; ++g) {
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
    }
    for (int g = 4; g < 16; ++g) {
      // msg1 covers the words 16 and 15 back, and the align picks those 7 back: for g = 4 that is
      // words 9 to 12. msg2 then adds the part that depends on the words 2 back, two of which it
      // has just made itself.
      __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]), _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
      w[g] = _mm_sha256msg2_epu32(partial, w[g - 1]);
    }
    for (int g = 0; g < 16; ++g) {
      __m128i message = _mm_add_epi32(w[g], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
      // Each instruction uses the low two words of message, so 0x0E moves the upper two down for
      // the second. After two rounds the old ABEF is the new CDGH, which is why the variables swap
      // roles and are right again after four.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Undoes the shuffles above, so state_ is back in the order a to h between calls.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool ImageDigest::processor_has_sha_extensions() {
#ifdef TREMBIT_SHA_EXTENSIONS
  // All three features are required, since the compression function also uses SSSE3 and SSE4.1
  // instructions; running it without them would raise an illegal instruction fault.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

ImageDigest::ImageDigest(Engine engine) : state_(kInitialState) {
  // kAuto also ends up here when the extensions are absent, so compress() is never reached on such
  // a processor.
  if (engine == Engine::kPlatform || !processor_has_sha_extensions()) {
    platform_ = std::make_unique<crypto::Sha256Stream>();
  }
}

void ImageDigest::compress(const std::uint8_t* blocks, std::size_t count) {
#ifdef TREMBIT_SHA_EXTENSIONS
  compress_with_sha_extensions(state_.data(), blocks, count);
#else
  (void)blocks;
  (void)count;
#endif
}

void ImageDigest::update(std::span<const std::uint8_t> data) {
  if (platform_) {
    platform_->update(data);
    return;
  }
  total_bytes_ += data.size();
  if (pending_size_ > 0) {
    // With 10 bytes pending and 200 new ones, 54 complete the block, 128 are hashed in place as
    // two blocks and 18 stay pending.
    std::size_t take = std::min(data.size(), pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, data.data(), take);
    pending_size_ += take;
    data = data.subspan(take);
    // The input is used up here; going on would set pending_size_ to 0 and lose the buffered
    // bytes.
    if (pending_size_ < pending_.size()) return;
    compress(pending_.data(), 1);
    pending_size_ = 0;
  }
  std::size_t whole = data.size() / 64;
  if (whole > 0) compress(data.data(), whole);
  data = data.subspan(whole * 64);
  std::memcpy(pending_.data(), data.data(), data.size());
  pending_size_ = data.size();
}

std::string ImageDigest::finish_hex() {
  if (platform_) return crypto::to_hex(platform_->finish());
  // Padding: 0x80, zeros up to 56 bytes mod 64, then the length in bits, big-endian.
  const std::uint64_t bits = total_bytes_ * 8;
  std::array<std::uint8_t, 128> tail{};
  std::memcpy(tail.data(), pending_.data(), pending_size_);
  tail[pending_size_] = 0x80;
  // The 0x80 byte and the 8 length bytes must fit too: 55 pending bytes fill one block exactly, 56
  // need a second.
  const std::size_t tail_size = pending_size_ < 56 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(tail.data(), tail_size / 64);
  crypto::Digest digest{};
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
  }
  return crypto::to_hex(digest);
}

}  // namespace trembit::helper::ops
