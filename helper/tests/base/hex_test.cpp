/*
 * Checks hex conversion in both directions: bytes to text, and text to bytes or an error message.
 * The decoding tests walk tables and print the row's text on a mismatch. Error texts are compared
 * whole, so a change in wording, escaping or position breaks a row.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trembit::helper {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Success becomes "(decoded)", which no row expects, so bad text that is wrongly accepted shows up
// as a mismatch.
std::string ErrorOf(const Expected<Bytes>& decoded) {
  return decoded ? "(decoded)" : decoded.error();
}

TEST(HexText, EncodesLowercaseHighNibbleFirst) {
  EXPECT_EQ(ToHex(Bytes{}), "");
  EXPECT_EQ(ToHex(Bytes{0x0a, 0xff, 0x00, 0x7f}), "0aff007f");
}

TEST(HexText, DecodesPairsHighDigitFirstInEitherCase) {
  const struct {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"", {}},
      {"aB0f", {0xab, 0x0f}},
      {"Ab0F", {0xab, 0x0f}},
      {"00ff7F80", {0x00, 0xff, 0x7f, 0x80}},
  };
  // A failed decode turns into the single byte 0xEE, which no row expects; an empty fallback would
  // let a failure pass for the "" row.
  for (const auto& c : cases) EXPECT_EQ(DecodeHex(c.text).value_or(Bytes{0xEE}), c.bytes) << c.text;
}

TEST(HexText, ErrorTextsNameTheFirstBadCharacterAndItsBytePosition) {
  const struct {
    // A std::string because one row has a NUL inside: a plain char pointer would end at "ab",
    // which decodes without error.
    std::string text;
    std::string error;
  } cases[] = {
      {"abc", "Odd number of digits"},
      {"ab\xC3\xA9", "Invalid character '\xC3\x83' at position 2"},  // é is two bytes: the first, 0xC3, is 'Ã'
      {"\xC3\xA9", "Invalid character '\xC3\x83' at position 0"},
      {"abgz", "Invalid character 'g' at position 2"},
      {"a z0", "Invalid character ' ' at position 1"},
      {"ab'0", "Invalid character '\\'' at position 2"},
      {"ab\"0", "Invalid character '\"' at position 2"},
      {"ab\\0", "Invalid character '\\\\' at position 2"},
      {"ab\n0", "Invalid character '\\n' at position 2"},
      {"ab\t0", "Invalid character '\\t' at position 2"},
      {"ab\r0", "Invalid character '\\r' at position 2"},
      {std::string("ab\0"
                   "0",
                   4),
       "Invalid character '\\0' at position 2"},
      {"ab\x01"
       "0",
       "Invalid character '\\u{1}' at position 2"},
      {"ab\x1f"
       "0",
       "Invalid character '\\u{1f}' at position 2"},
      {"ab\x7f"
       "0",
       "Invalid character '\\u{7f}' at position 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(DecodeHex(c.text)), c.error) << c.text;
}

}  // namespace
}  // namespace trembit::helper
