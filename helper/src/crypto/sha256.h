#pragma once
// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104). On Windows they come from
// BCrypt; the native build uses a second backend behind the same functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace trembit::crypto {

using Digest = std::array<std::uint8_t, 32>;

Digest Sha256(std::span<const std::uint8_t> data);
Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Incremental SHA-256 for data that arrives in pieces (a file read in chunks).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  void Update(std::span<const std::uint8_t> data);
  Digest Finish();  // the stream may not be updated afterwards

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace trembit::crypto
