#pragma once
// Hexadecimal text: the key setting, request signatures and image digests.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trembit/expected.h"
#include "trembit/hex.h"

namespace trembit::helper {

// Lowercase digits, high nibble first: {0x0a, 0xff} -> "0aff" (common's).
using ::trembit::ToHex;

// Hexadecimal text to bytes, pairs high digit first, either case; the error
// text otherwise: "Odd number of digits" or "Invalid character 'g' at position 2".
Expected<std::vector<std::uint8_t>> DecodeHex(std::string_view text);

// The character of a byte value in single quotes, escaped where it cannot be
// shown as itself: 'a', '\'', '\\', '\n', '\u{1}', 'é' (for 0xE9).
std::string QuotedCharacter(std::uint8_t code);

}  // namespace trembit::helper
