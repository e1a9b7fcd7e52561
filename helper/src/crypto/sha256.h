#pragma once
// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104). On Windows they come from
// BCrypt; the native build uses a second backend behind the same functions.
//
// Each can fail only when the platform's provider does (no memory for a hash
// object, a provider that cannot be opened), never because of the data or
// the key: the error says which call failed ("BCryptCreateHash failed with
// status 0xC0000017"). That is a value, not a fail-fast: a privileged service
// meets a short allocation as any other failure, refuses the one request
// (admission) or start (the image check) it hit, and goes on serving.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "trembit/expected.h"

namespace trembit::crypto {

using Digest = std::array<std::uint8_t, 32>;

Expected<Digest> Sha256(std::span<const std::uint8_t> data);
Expected<Digest> HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Incremental SHA-256 for data that arrives in pieces (a file read in chunks).
class Sha256Stream {
 public:
  static Expected<Sha256Stream> Start();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  Expected<void> Update(std::span<const std::uint8_t> data);
  Expected<Digest> Finish();  // the stream may not be updated afterwards

 private:
  struct State;
  explicit Sha256Stream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace trembit::crypto
