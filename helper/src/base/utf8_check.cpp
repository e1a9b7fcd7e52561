#include "base/utf8_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace trembit::helper {
namespace {

// Length of the sequence a lead byte starts; 0 for a byte that cannot lead.
std::size_t SequenceWidth(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The second byte's range depends on the lead byte: it excludes overlong
// forms, UTF-16 surrogates and code points above U+10FFFF.
bool SecondByteFits(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return IsContinuation(second);
  }
}

std::string Invalid(std::size_t length, std::size_t index) {
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
}

std::string Incomplete(std::size_t index) {
  return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

}  // namespace

Expected<void> CheckUtf8(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const std::size_t width = SequenceWidth(at(i));
    if (width == 0) return Unexpected(Invalid(1, start));
    // Each following byte is checked as it is reached, so the reported length
    // is the number of bytes that were accepted before the faulty one, plus one.
    for (std::size_t k = 1; k < width; ++k) {
      if (start + k >= bytes.size()) return Unexpected(Incomplete(start));
      const std::uint8_t b = at(start + k);
      const bool fits = k == 1 ? SecondByteFits(at(start), b) : IsContinuation(b);
      if (!fits) return Unexpected(Invalid(k, start));
    }
    i = start + width;
  }
  return {};
}

}  // namespace trembit::helper
