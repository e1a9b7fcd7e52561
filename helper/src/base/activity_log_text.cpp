#include "base/activity_log_text.h"

#include <cstdint>
#include <cstdio>

namespace trembit::helper {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` and its
// code point, or nothing when the first byte does not start one.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

std::optional<Decoded> DecodeOne(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code_point = code_point << 6 | (byte(i) & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{code_point, length};
}

std::string BracedHex(const char* prefix, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%s{%x}", prefix, value);
  return text;
}

}  // namespace

std::optional<std::string> ControlEscape(char32_t code_point) {
  switch (code_point) {
    case U'\0':
      return "\\0";
    case U'\t':
      return "\\t";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    default:
      break;
  }
  const bool control =
      code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029;
  if (!control) return std::nullopt;
  return BracedHex("\\u", static_cast<unsigned>(code_point));
}

std::string VisibleLine(std::string_view text, std::size_t limit) {
  std::string out;
  // The output length at the last character boundary that still leaves room
  // for the cut mark; where the line is cut if it turns out too long.
  std::size_t cut_at = 0;
  const std::size_t room_before_mark = limit > kLineCutMark.size() ? limit - kLineCutMark.size() : 0;
  while (!text.empty()) {
    auto decoded = DecodeOne(text);
    std::size_t consumed = decoded ? decoded->length : 1;
    if (!decoded) {
      out += BracedHex("\\x", static_cast<std::uint8_t>(text[0]));
    } else if (auto escape = ControlEscape(decoded->code_point)) {
      out += *escape;
    } else {
      out.append(text.substr(0, consumed));
    }
    text.remove_prefix(consumed);
    if (out.size() <= room_before_mark) cut_at = out.size();
    if (out.size() > limit) {
      out.resize(cut_at);
      out += kLineCutMark;
      return out;
    }
  }
  return out;
}

}  // namespace trembit::helper
