/*
 * Appends lines to a log file whose path is settled on the first call, and turns bytes into hex
 * text.
 */
#include "engine/event_log.h"

#include <windows.h>
#include <trembit/utf.h>
#include <trembit/win/owners.h>
#include <trembit/win/system_text.h>

namespace trembit::standin {
namespace {

// A non-empty TREMBIT_STANDIN_LOG wins over the temp directory; an empty result turns logging off.
std::wstring LogPath() {
  auto chosen = win::EnvironmentVariable(L"TREMBIT_STANDIN_LOG");
  if (chosen.Ok() && !chosen.text.empty()) return std::move(chosen.text);
  auto temp = win::TempPath();
  if (!temp.Ok()) return {};
  return temp.text + L"trembit_flutter_standin.log";
}

}  // namespace

void AppendEvent(std::string_view line) {
  static const std::wstring path = LogPath();
  if (path.empty()) return;
  // Append-only access puts each write at the file's current end, and full sharing lets others
  // read or delete the log meanwhile.
  win::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  // Text and newline go out in one write, so another writer cannot land between them.
  std::string text(line);
  text += '\n';
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: 0x0A gives "0a".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace trembit::standin
