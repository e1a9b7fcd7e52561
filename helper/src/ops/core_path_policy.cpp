#include "ops/core_path_policy.h"

#include <algorithm>

#include "ops/ascii_fold.h"
#include "ops/path_syntax.h"
#include "trembit/utf.h"

namespace trembit::helper::ops {
namespace {

constexpr std::string_view kNulInPath = "strings passed to WinAPI cannot contain NULs";

// Characters with the Unicode White_Space property (all in the BMP).
bool IsUnicodeSpace(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The core file is opened, its parent only looked at.
Expected<OwnAttributes> LookUp(CorePathProbe& probe, const std::wstring& item, bool core_file) {
  if (item.find(L'\0') != std::wstring::npos) return Unexpected(std::string(kNulInPath));
  return core_file ? probe.OpenCoreFile(item) : probe.GetOwnAttributes(item);
}

// The helper's own directory is used only when the setting is absent or holds no pieces, as with "
// ; ". If that directory is unknown too, the list stays empty and every core path is refused.
std::vector<std::wstring> ProtectedDirs(CorePathProbe& probe) {
  std::vector<std::wstring> dirs;
  if (auto setting = probe.AllowedCoreDirSetting()) dirs = SplitAllowedDirs(*setting);
  if (!dirs.empty()) return dirs;
  if (auto own = probe.OwnExecutable()) {
    if (auto parent = ParentPath(*own)) dirs.push_back(*parent);
  }
  return dirs;
}

}  // namespace

// The attribute is tested first because the tag means nothing without it. A reparse point whose
// tag lacks the surrogate bit is not a link here.
bool IsLink(const OwnAttributes& item) {
  return (item.attributes & kAttributeReparsePoint) != 0 && (item.reparse_tag & kNameSurrogateBit) != 0;
}

std::vector<std::wstring> SplitAllowedDirs(std::string_view setting) {
  std::vector<std::wstring> dirs;
  std::wstring value = ToUtf16Lossy(setting);
  std::size_t start = 0;
  // For "A; B" the first piece is [0,1) and start becomes 2; no further ";" gives end 4, trimming
  // moves first to 3 and yields "B", and start 5 ends the loop. With "<=", an empty value or a
  // trailing ";" gives one last empty piece, which is dropped.
  while (start <= value.size()) {
    std::size_t end = std::min(value.find(L';', start), value.size());
    std::size_t first = start;
    std::size_t last = end;
    while (first < last && IsUnicodeSpace(value[first])) ++first;
    while (last > first && IsUnicodeSpace(value[last - 1])) --last;
    if (last > first) dirs.push_back(value.substr(first, last - first));
    start = end + 1;
  }
  return dirs;
}

Expected<std::wstring> CheckCorePath(std::string_view requested, CorePathProbe& probe) {
  const std::wstring path = ToUtf16Lossy(requested);
  if (!IsAbsolute(path)) return Unexpected("core path must be absolute");
  if (HasParentReference(path)) return Unexpected("core path must not contain '..'");

  // The file itself and its immediate parent, as written by the client.
  std::vector<std::wstring> items{path};
  if (auto parent = ParentPath(path)) items.push_back(*parent);
  for (const std::wstring& item : items) {
    auto attributes = LookUp(probe, item, &item == &items.front());
    if (!attributes) {
      return Unexpected("core path is not accessible: " + ToUtf8Lossy(item) + " (" + attributes.error() + ")");
    }
    if (IsLink(attributes.value())) {
      return Unexpected("core path must not be a link or reparse point: " + ToUtf8Lossy(item));
    }
  }

  auto canonical = probe.CoreFileFinalPath();
  if (!canonical) {
    return Unexpected("core path cannot be resolved: " + ToUtf8Lossy(path) + " (" + canonical.error() + ")");
  }
  auto core_dir = ParentPath(canonical.value());
  if (!core_dir) return Unexpected("core path has no parent directory");

  const std::string core_dir_text = ToUtf8Lossy(*core_dir);
  for (const std::wstring& dir : ProtectedDirs(probe)) {
    auto resolved = probe.FinalPath(dir);
    if (resolved && EqualAsciiFold(core_dir_text, ToUtf8Lossy(resolved.value()))) {
      return canonical;
    }
  }
  return Unexpected("core path is outside the protected directory: " + core_dir_text);
}

}  // namespace trembit::helper::ops
