#pragma once
// Every UTF-8/UTF-16 primitive of the tree, portable (no system call):
//   ToUtf8Lossy   UTF-16 -> UTF-8, an unpaired surrogate becomes U+FFFD; never fails
//   ToUtf8Strict  UTF-16 -> UTF-8, nothing for input that is not valid UTF-16
//   ToUtf16Lossy  UTF-8 -> UTF-16, every invalid byte becomes U+FFFD; never fails
//   FindUtf8Fault where well-formed UTF-8 stops, if it does (the one validator)
// A std::wstring_view holds UTF-16 code units, one per element (wchar_t is
// 16 bits on Windows; natively an element above 0xFFFF is no code unit).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trembit {

// Appends one code point (a scalar value: at most U+10FFFF, no surrogate) as UTF-8.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Replaces every unpaired surrogate with U+FFFD, for text that is shown or
// logged rather than acted on:
//   L"h\u00e9"        -> "h\xC3\xA9"
//   {0xD83D, 0xDE00}  -> "\xF0\x9F\x98\x80"
//   {0xD83D, 'x'}     -> "\xEF\xBF\xBDx"
inline std::string ToUtf8Lossy(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = static_cast<char16_t>(utf16[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size()) {
      char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

// The UTF-8 form of valid UTF-16, or nothing when `utf16` holds an unpaired
// surrogate or an element above 0xFFFF:
//   L"h\u00e9"        -> "h\xC3\xA9"
//   {0xD83D, 0xDE00}  -> "\xF0\x9F\x98\x80"
//   {0xD83D, 'x'}     -> nullopt
inline std::optional<std::string> ToUtf8Strict(std::wstring_view utf16) {
  const auto is_high = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(utf16[i]);
    if (unit > 0xFFFF || is_low(unit)) return std::nullopt;
    if (!is_high(unit)) {
      AppendUtf8(out, unit);
      continue;
    }
    if (i + 1 >= utf16.size()) return std::nullopt;
    const auto low = static_cast<char32_t>(utf16[i + 1]);
    if (!is_low(low)) return std::nullopt;
    AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    ++i;
  }
  return out;
}

// Expects valid UTF-8 and maps every byte that does not start a well-formed
// sequence to U+FFFD.
inline std::wstring ToUtf16Lossy(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto& s = utf8;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && b >= 0xC2 && cont(i + 1)) {
      c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      n = 4;
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += n;
  }
  return out;
}

// Where a text stops being well-formed UTF-8: the sequence that breaks the
// rule starts at `start`, and `at` is the first byte that does not fit it
// (`start` itself for a byte that cannot lead a sequence; the text's length
// when the text ends inside the sequence).
struct Utf8Fault {
  std::size_t start = 0;
  std::size_t at = 0;

  friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

// The first fault of `bytes`, or nothing for well-formed UTF-8. Overlong
// forms, surrogates (ED A0..BF) and code points above U+10FFFF are faults:
//   "a\xC3\xA9"        -> nullopt
//   "ab\x80"           -> {2, 2}   a byte that cannot lead
//   "\xC3\x28"         -> {0, 1}   a lead without its continuation
//   "\xE0\x80\x80"     -> {0, 1}   overlong: E0 needs A0..BF next
//   "a\xE2\x82"        -> {1, 3}   ends inside the sequence
inline std::optional<Utf8Fault> FindUtf8Fault(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto width_of = [](std::uint8_t lead) -> std::size_t {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
  };
  // The second byte's range depends on the lead byte: it excludes overlong
  // forms, UTF-16 surrogates and code points above U+10FFFF.
  const auto second_fits = [](std::uint8_t lead, std::uint8_t second) {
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
        return (second & 0xC0) == 0x80;
    }
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const std::size_t width = width_of(at(start));
    if (width == 0) return Utf8Fault{start, start};
    for (std::size_t k = 1; k < width; ++k) {
      if (start + k >= bytes.size()) return Utf8Fault{start, bytes.size()};
      const std::uint8_t b = at(start + k);
      const bool fits = k == 1 ? second_fits(at(start), b) : (b & 0xC0) == 0x80;
      if (!fits) return Utf8Fault{start, start + k};
    }
    i = start + width;
  }
  return std::nullopt;
}

}  // namespace trembit
