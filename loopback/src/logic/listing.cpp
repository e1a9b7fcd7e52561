#include "logic/listing.h"

#include "logic/texts.h"
#include "trembit/utf.h"

namespace trembit::loopback {
namespace {

// A field that cannot break the line's four fields apart.
std::wstring Field(std::wstring text) {
  for (wchar_t& c : text) {
    if (c < 0x20 || c == 0x7f) c = L' ';
  }
  return text;
}

}  // namespace

std::vector<std::wstring> ListLines(const std::vector<AppContainerEntry>& entries,
                                    const std::vector<std::wstring>& configured) {
  std::vector<std::wstring> lines;
  lines.reserve(entries.size());
  for (const AppContainerEntry& entry : entries) {
    const bool exempt = !entry.sid_text.empty() && ContainsSid(configured, entry.sid_text);
    lines.push_back(Field(entry.sid_text) + L'\t' + Field(entry.container_name) + L'\t' + Field(entry.display_name) +
                    L'\t' + std::wstring(exempt ? kExemptText : kBlockedText));
  }
  return lines;
}

std::string RedirectedBytes(const std::vector<std::wstring>& lines) {
  std::string bytes;
  for (const std::wstring& line : lines) {
    bytes += ToUtf8Lossy(line);
    bytes += "\r\n";
  }
  return bytes;
}

}  // namespace trembit::loopback
