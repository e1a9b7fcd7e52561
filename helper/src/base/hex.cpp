#include "base/hex.h"

#include "base/activity_log_text.h"
#include "trembit/utf.h"

namespace trembit::helper {
Expected<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return Unexpected("Odd number of digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigitValue(text[i]);
    int low = HexDigitValue(text[i + 1]);
    std::size_t bad = high < 0 ? i : low < 0 ? i + 1 : text.size();
    if (bad != text.size()) {
      return Unexpected("Invalid character " + QuotedCharacter(static_cast<std::uint8_t>(text[bad])) + " at position " +
                        std::to_string(bad));
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string QuotedCharacter(std::uint8_t code) {
  std::string out = "'";
  if (code == '\'' || code == '\\') {
    out += '\\';
    out += static_cast<char>(code);
  } else if (auto escape = ControlEscape(code)) {
    out += *escape;
  } else if (code == 0xAD) {
    out += "\\u{ad}";  // the invisible soft hyphen, shown as its code point
  } else {
    AppendUtf8(out, code);
  }
  out += '\'';
  return out;
}

}  // namespace trembit::helper
