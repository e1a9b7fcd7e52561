#pragma once
// SHA-256 of a core image fed in chunks, as lowercase hexadecimal text.
//
// On processors with the SHA extensions the blocks are hashed with them
// directly; the platform's SHA-256 (crypto::Sha256Stream) serves everywhere
// else. The platform's implementation under Wine reaches about half the speed
// of the system's sha256sum, and the image check runs on every core start, so
// the check takes the faster path where the processor offers it
// (docs/helper-core.md has the figures).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crypto/sha256.h"

namespace trembit::helper::ops {

class ImageDigest {
 public:
  enum class Engine { kAuto, kPlatform };
  explicit ImageDigest(Engine engine = Engine::kAuto);

  void update(std::span<const std::uint8_t> data);
  std::string finish_hex();  // the digest may not be updated afterwards

  // Whether this processor has the SHA extensions the fast path uses.
  static bool processor_has_sha_extensions();
  [[nodiscard]] bool uses_sha_extensions() const { return !platform_; }

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::unique_ptr<crypto::Sha256Stream> platform_;
  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace trembit::helper::ops
