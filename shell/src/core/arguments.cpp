#include "core/arguments.h"

#include <algorithm>

#include "trembit/win/utf.h"

namespace trembit::shell {
namespace {

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string ToUtf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(utf16[i]);
    if (unit > 0xFFFF || IsLowSurrogate(unit)) return {};
    if (!IsHighSurrogate(unit)) {
      trembit::win::AppendUtf8(out, unit);
      continue;
    }
    if (i + 1 >= utf16.size()) return {};
    const auto low = static_cast<char32_t>(utf16[i + 1]);
    if (!IsLowSurrogate(low)) return {};
    trembit::win::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    ++i;
  }
  return out;
}

bool SingleInstanceCheckWanted(const std::vector<std::string>& arguments) {
  for (const std::string_view switch_off : {std::string_view("--exit"), std::string_view("--restart")}) {
    if (std::find(arguments.begin(), arguments.end(), switch_off) != arguments.end()) return false;
  }
  return true;
}

}  // namespace trembit::shell
