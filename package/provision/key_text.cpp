/*
 * Writes a key as hexadecimal text and recognizes that text when it is read back.
 */
#include "key_text.h"

#include <algorithm>

#include "trembit/hex.h"

namespace trembit::provision {

// Does not check the key's length; KeyInFile accepts only the text of kKeyBytes bytes.
std::string KeyText(std::span<const unsigned char> key) {
  return ToHex(key);
}

std::optional<std::string> KeyInFile(std::string_view content) {
  const bool written_form = content.size() == kKeyTextLength && std::all_of(content.begin(), content.end(), [](char c) {
                              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                            });
  if (!written_form) return std::nullopt;
  return std::string(content);
}

}  // namespace trembit::provision
