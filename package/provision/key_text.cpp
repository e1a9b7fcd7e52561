#include "key_text.h"

#include <algorithm>

namespace trembit::provision {

std::string KeyText(std::span<const unsigned char> key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * key.size());
  for (const unsigned char byte : key) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::optional<std::string> KeyInFile(std::string_view content) {
  const bool written_form = content.size() == kKeyTextLength && std::all_of(content.begin(), content.end(), [](char c) {
                              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                            });
  if (!written_form) return std::nullopt;
  return std::string(content);
}

}  // namespace trembit::provision
