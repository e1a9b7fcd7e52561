#pragma once
// Builds requests the way a client signs them, for the admission and
// dispatch tests.
#include <cstdint>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "rpc/records.h"
#include "rpc/signed_text.h"

namespace trembit::helper::rpc::testing {

inline constexpr std::uint64_t kNow = 1700000000;  // seconds since 1970
inline constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

inline std::uint64_t TicksAt(std::uint64_t seconds) {
  return kUnixEpochTicks + seconds * 10000000ULL;
}

inline const std::vector<std::uint8_t>& TestKey() {
  static const std::vector<std::uint8_t> key{0x00, 0x11, 0x22, 0x33, 0xaa, 0xbb, 0xcc, 0xdd};
  return key;
}

// The client's side: HMAC-SHA256 over the signed text of version 1, in hex.
// The signed text itself is checked against literal strings by the protocol
// vectors (vectors_test.cpp).
inline std::string Sign(const std::vector<std::uint8_t>& key, std::uint64_t timestamp, const std::string& method,
                        const std::string& body) {
  return ToHex(crypto::HmacSha256(key, crypto::BytesOf(SignedText(timestamp, 1, method, body))).value());
}

inline HelperRequest SignedRequest(const std::string& method, const std::string& body = "",
                                   const std::string& id = "req-1", std::uint64_t timestamp = kNow) {
  return HelperRequest{1, id, method, body, HelperAuth{timestamp, Sign(TestKey(), timestamp, method, body)}};
}

}  // namespace trembit::helper::rpc::testing
