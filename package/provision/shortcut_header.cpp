/*
 * Reads and sets the run-as-administrator flag in the bytes of a .lnk file held in memory. Both
 * public functions check the header with IsShellLink before they touch the flags.
 */
#include "shortcut_header.h"

#include <array>
#include <cstdint>

namespace trembit::provision {
namespace {

constexpr size_t kHeaderSize = 0x4C;
// Directly after the 20 bytes of kHeaderStart.
constexpr size_t kFlagsOffset = 0x14;
// HeaderSize, then LinkCLSID as it is stored.
constexpr std::array<unsigned char, 20> kHeaderStart = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                                        0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

bool IsShellLink(std::string_view file) {
  // Keeps the fixed offsets used later within the file.
  if (file.size() < kHeaderSize) return false;
  for (size_t i = 0; i < kHeaderStart.size(); ++i) {
    if (static_cast<unsigned char>(file[i]) != kHeaderStart[i]) return false;
  }
  return true;
}

std::uint32_t Flags(std::string_view file) {
  std::uint32_t flags = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Lowest byte first. Without the unsigned char cast, a byte from 0x80 up could be negative and
    // set higher bits too.
    flags |= static_cast<std::uint32_t>(static_cast<unsigned char>(file[kFlagsOffset + i])) << (8 * i);
  }
  return flags;
}

}  // namespace

Expected<void> MarkRunAsAdministrator(std::string& link_file) {
  if (!IsShellLink(link_file)) return Unexpected(std::string("not a shell link (.lnk) file"));
  // The OR keeps the other flags, so marking twice changes nothing.
  const std::uint32_t flags = Flags(link_file) | kRunAsUserFlag;
  for (size_t i = 0; i < 4; ++i) link_file[kFlagsOffset + i] = static_cast<char>((flags >> (8 * i)) & 0xff);
  return {};
}

bool RunsAsAdministrator(std::string_view link_file) {
  return IsShellLink(link_file) && (Flags(link_file) & kRunAsUserFlag) != 0;
}

}  // namespace trembit::provision
