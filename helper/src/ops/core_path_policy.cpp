#include "ops/core_path_policy.h"

#include <algorithm>

#include "ops/ascii_fold.h"
#include "ops/path_syntax.h"
#include "trembit/win/utf.h"

namespace trembit::helper::ops {
namespace {

using win::to_utf16;
using win::to_utf8;

constexpr std::string_view kNulInPath = "strings passed to WinAPI cannot contain NULs";

// Characters with the Unicode White_Space property (all in the BMP).
bool is_unicode_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

Expected<OwnAttributes> look_up(CorePathProbe& probe, const std::wstring& item) {
  if (item.find(L'\0') != std::wstring::npos) return Unexpected(std::string(kNulInPath));
  return probe.own_attributes(item);
}

std::vector<std::wstring> protected_dirs(CorePathProbe& probe) {
  std::vector<std::wstring> dirs;
  if (auto setting = probe.allowed_core_dir_setting()) dirs = split_allowed_dirs(*setting);
  if (!dirs.empty()) return dirs;
  if (auto own = probe.own_executable()) {
    if (auto parent = parent_path(*own)) dirs.push_back(*parent);
  }
  return dirs;
}

}  // namespace

bool is_link(const OwnAttributes& item) {
  return (item.attributes & kAttributeReparsePoint) != 0 && (item.reparse_tag & kNameSurrogateBit) != 0;
}

std::vector<std::wstring> split_allowed_dirs(std::string_view setting) {
  std::vector<std::wstring> dirs;
  std::wstring value = to_utf16(setting);
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = std::min(value.find(L';', start), value.size());
    std::size_t first = start;
    std::size_t last = end;
    while (first < last && is_unicode_space(value[first])) ++first;
    while (last > first && is_unicode_space(value[last - 1])) --last;
    if (last > first) dirs.push_back(value.substr(first, last - first));
    start = end + 1;
  }
  return dirs;
}

Expected<std::wstring> check_core_path(std::string_view requested, CorePathProbe& probe) {
  const std::wstring path = to_utf16(requested);
  if (!is_absolute(path)) return Unexpected("core path must be absolute");
  if (has_parent_reference(path)) return Unexpected("core path must not contain '..'");

  // The file itself and its immediate parent, as written by the client.
  std::vector<std::wstring> items{path};
  if (auto parent = parent_path(path)) items.push_back(*parent);
  for (const std::wstring& item : items) {
    auto attributes = look_up(probe, item);
    if (!attributes) {
      return Unexpected("core path is not accessible: " + to_utf8(item) + " (" + attributes.error() + ")");
    }
    if (is_link(attributes.value())) {
      return Unexpected("core path must not be a link or reparse point: " + to_utf8(item));
    }
  }

  auto canonical = probe.final_path(path);
  if (!canonical) {
    return Unexpected("core path cannot be resolved: " + to_utf8(path) + " (" + canonical.error() + ")");
  }
  auto core_dir = parent_path(canonical.value());
  if (!core_dir) return Unexpected("core path has no parent directory");

  const std::string core_dir_text = to_utf8(*core_dir);
  for (const std::wstring& dir : protected_dirs(probe)) {
    auto resolved = probe.final_path(dir);
    if (resolved && equal_ascii_fold(core_dir_text, to_utf8(resolved.value()))) {
      return canonical;
    }
  }
  return Unexpected("core path is outside the protected directory: " + core_dir_text);
}

}  // namespace trembit::helper::ops
