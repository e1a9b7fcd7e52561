#pragma once
// The key's written form, in the key file and the service's environment:
// the 32 key bytes as 64 lowercase hexadecimal digits, nothing else (no
// line end), which the helper decodes (HELPER_AUTH_KEY) and the UI reads.
//   KeyText({0x00, 0xab, ...})        -> "00ab..."
//   KeyInFile("00ab...<64 digits>")   -> the same text
//   KeyInFile("00AB..."), KeyInFile("...\n"), KeyInFile("")  -> none
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trembit::provision {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kKeyTextLength = 2 * kKeyBytes;

std::string KeyText(std::span<const unsigned char> key);

// The key a key file holds, or none when it holds anything but one key in
// its written form (a damaged file, or one of another format): the caller
// then makes a new key rather than guess.
std::optional<std::string> KeyInFile(std::string_view content);

}  // namespace trembit::provision
