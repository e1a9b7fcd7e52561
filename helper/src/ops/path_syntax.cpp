/*
 * Splits, classifies and rewrites Windows paths purely as text; nothing checks that a path exists.
 * ParsePrefix() is the base: the component, parent and absolute tests start from the prefix length
 * it reports and take their separators from its kind. The last three functions convert between the
 * ordinary, verbatim and NT-volume forms.
 */
#include "ops/path_syntax.h"

namespace trembit::helper::ops {
namespace {

bool AnySeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// End of the component that starts at `from`, separators as `separator` says.
template <typename Separator>
std::size_t ComponentEnd(std::wstring_view path, std::size_t from, Separator separator) {
  while (from < path.size() && !separator(path[from])) ++from;
  return from;
}

// What separates the components after `prefix`: only "\" after a verbatim
// prefix, "\" and "/" after any other. Decided once per path.
auto SeparatorAfter(const PathPrefix& prefix) {
  // In \\?\C:\a/b the text after the root is one component, a/b, whereas C:\a/b has two.
  const bool verbatim = prefix.kind == PrefixKind::kVerbatim || prefix.kind == PrefixKind::kVerbatimDisk ||
                        prefix.kind == PrefixKind::kVerbatimUnc;
  return [verbatim](wchar_t c) { return verbatim ? c == L'\\' : AnySeparator(c); };
}

}  // namespace

// The order of the tests matters: verbatim and device paths also begin with two separators and
// would otherwise be taken for shares. A kind of kNone comes with length 0.
PathPrefix ParsePrefix(std::wstring_view path) {
  auto backslash = [](wchar_t c) { return c == L'\\'; };
  if (StartsWith(path, L"\\\\?\\")) {
    std::wstring_view rest = path.substr(4);
    if (StartsWith(rest, L"UNC\\")) {
      // The server name starts at 8, after \\?\UNC\. For \\?\UNC\s\share\x the server ends at 9
      // and the share, and so the prefix, at 15.
      std::size_t server_end = ComponentEnd(path, 8, backslash);
      std::size_t share_end = server_end < path.size() ? ComponentEnd(path, server_end + 1, backslash) : server_end;
      return {PrefixKind::kVerbatimUnc, share_end};
    }
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == L':') {
      // Only the colon is required, so \\?\C:x is of this kind too; code that needs a root must
      // look at the character at 6.
      return {PrefixKind::kVerbatimDisk, 6};
    }
    return {PrefixKind::kVerbatim, ComponentEnd(path, 4, backslash)};
  }
  if (StartsWith(path, L"\\\\.\\")) {
    return {PrefixKind::kDevice, ComponentEnd(path, 4, AnySeparator)};
  }
  if (path.size() >= 2 && AnySeparator(path[0]) && AnySeparator(path[1])) {
    std::size_t server_end = ComponentEnd(path, 2, AnySeparator);
    if (server_end == 2) return {};  // "\\" followed by nothing or a separator is no share
    std::size_t share_end = server_end < path.size() ? ComponentEnd(path, server_end + 1, AnySeparator) : server_end;
    return {PrefixKind::kUnc, share_end};
  }
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
    return {PrefixKind::kDisk, 2};
  }
  return {};
}

bool IsAbsolute(std::wstring_view path) {
  PathPrefix prefix = ParsePrefix(path);
  if (prefix.kind == PrefixKind::kNone) return false;
  // C:x depends on the current directory of drive C, so only a drive needs a separator after it;
  // the other prefixes are absolute by themselves.
  if (prefix.kind != PrefixKind::kDisk) return true;
  return prefix.length < path.size() && AnySeparator(path[prefix.length]);
}

// The views point into the caller's text, which must outlive them. The prefix is left out, runs of
// separators yield no empty parts, and "." is kept as a part.
std::vector<std::wstring_view> PathComponents(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  const PathPrefix prefix = ParsePrefix(path);
  const auto separator = SeparatorAfter(prefix);
  std::size_t at = prefix.length;
  while (at < path.size()) {
    if (separator(path[at])) {
      ++at;
      continue;
    }
    std::size_t end = ComponentEnd(path, at, separator);
    parts.push_back(path.substr(at, end - at));
    at = end;
  }
  return parts;
}

bool HasParentReference(std::wstring_view path) {
  for (std::wstring_view part : PathComponents(path)) {
    if (part == L"..") return true;
  }
  return false;
}

std::optional<std::wstring> ParentPath(std::wstring_view path) {
  const PathPrefix prefix = ParsePrefix(path);
  const std::size_t prefix_end = prefix.length;
  const auto separator = SeparatorAfter(prefix);
  // The root separator directly after the prefix belongs to the prefix's part.
  const std::size_t root_end = (prefix_end < path.size() && separator(path[prefix_end])) ? prefix_end + 1 : prefix_end;
  std::size_t end = path.size();
  while (end > root_end && separator(path[end - 1])) --end;   // trailing separators
  // A lone relative name such as core.exe does not stop here; its parent is an empty string.
  if (end == root_end) return std::nullopt;                   // prefix and root only
  while (end > root_end && !separator(path[end - 1])) --end;  // the last component
  while (end > root_end && separator(path[end - 1])) --end;   // separators before it
  return std::wstring(path.substr(0, end));
}

// Windows does not normalise a verbatim path, so "/" or ".." left in the input would be taken
// literally.
std::wstring ToExtendedLength(std::wstring_view full_path) {
  if (StartsWith(full_path, L"\\\\?\\") || StartsWith(full_path, L"\\\\.\\")) {
    return std::wstring(full_path);
  }
  if (full_path.size() >= 2 && AnySeparator(full_path[0]) && AnySeparator(full_path[1])) {
    return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
  }
  return L"\\\\?\\" + std::wstring(full_path);
}

std::optional<std::wstring> WithoutVerbatimPrefix(std::wstring_view path) {
  // Leaves room for the closing NUL within the 260 characters of MAX_PATH.
  constexpr std::size_t kMaxShortPath = 259;
  std::wstring shorter;
  PrefixKind kind = ParsePrefix(path).kind;
  // Without the separator test, \\?\C:x would turn into C:x, which is relative to the drive's
  // current directory.
  if (kind == PrefixKind::kVerbatimDisk && path.size() > 6 && path[6] == L'\\') {
    shorter = path.substr(4);
  } else if (kind == PrefixKind::kVerbatimUnc) {
    shorter = L"\\\\" + std::wstring(path.substr(8));
    // \\?\UNC\?\C:\x would come out as \\?\C:\x, another file that the
    // system's check of the short form passes unchanged: only a share path is
    // a short form of a share path.
    if (ParsePrefix(shorter).kind != PrefixKind::kUnc) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (shorter.size() > kMaxShortPath) return std::nullopt;
  return shorter;
}

std::optional<std::wstring> NtPathToDos(std::wstring_view nt_path,
                                        const std::vector<std::pair<std::wstring, std::wstring>>& drives) {
  for (const auto& [drive, device] : drives) {
    // An empty device name would be a prefix of every path. The comparison is case-sensitive, and
    // the first matching drive wins.
    if (device.empty() || !StartsWith(nt_path, device)) continue;
    std::wstring_view rest = nt_path.substr(device.size());
    if (!rest.empty() && rest[0] != L'\\') continue;  // \Device\Volume1 is not \Device\Volume10
    // A bare device name becomes the drive's root, \\?\C:\, since a drive without a separator is
    // not its root directory.
    return L"\\\\?\\" + drive + (rest.empty() ? std::wstring(L"\\") : std::wstring(rest));
  }
  return std::nullopt;
}

}  // namespace trembit::helper::ops
