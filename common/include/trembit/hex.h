#pragma once
// Hexadecimal text: bytes as lowercase digits, high nibble first, and the
// value of one digit of either case.
//   ToHex({0x0a, 0xff}) -> "0aff"
//   HexDigitValue('b') -> 11, HexDigitValue('F') -> 15, HexDigitValue('g') -> -1
#include <cstdint>
#include <span>
#include <string>

namespace trembit {

inline constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
