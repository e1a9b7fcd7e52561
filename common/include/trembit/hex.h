#pragma once
// Bytes as hexadecimal text: lowercase digits, high nibble first.
//   ToHex({0x0a, 0xff}) -> "0aff"
#include <cstdint>
#include <span>
#include <string>

namespace trembit {

inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace trembit
