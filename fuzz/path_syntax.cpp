// The Windows path syntax rules over fuzzed UTF-16 text.
//
// Input: a mode byte, then the path. Mode bit 0 clear: one character per
// byte, bytes 0x80..0xFF standing for U+FF80..U+FFFF (keeps prefixes easy to
// reach); set: UTF-16LE code units, two bytes each.
//
// Invariants: the prefix lies inside the path; components are non-empty,
// separator-free and in order; the parent exists exactly when there is a
// component, starts the path, keeps its prefix and has every component but
// the last; the extended-length form is idempotent and verbatim, and the
// short form of a verbatim path reads back to it; an NT device path maps to
// the drive whose device it starts with, on a component boundary only.
#include <string>
#include <vector>

#include "check.h"
#include "fuzz_input.h"
#include "ops/path_syntax.h"

namespace {

using namespace trembit::helper::ops;
using Components = std::vector<std::wstring_view>;

std::wstring PathOf(trembit::fuzz::FuzzInput& input, bool utf16) {
  std::wstring path;
  if (utf16) {
    for (std::string_view unit = input.Bytes(2); unit.size() == 2; unit = input.Bytes(2)) {
      path += static_cast<wchar_t>(static_cast<std::uint8_t>(unit[0]) | static_cast<std::uint8_t>(unit[1]) << 8);
    }
  } else {
    for (char c : input.Rest()) {
      const auto byte = static_cast<std::uint8_t>(c);
      path += static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00 + byte);
    }
  }
  return path;
}

bool IsVerbatim(PrefixKind kind) {
  return kind == PrefixKind::kVerbatim || kind == PrefixKind::kVerbatimDisk || kind == PrefixKind::kVerbatimUnc;
}

void CheckComponents(std::wstring_view path, const Components& parts) {
  const PathPrefix prefix = ParsePrefix(path);
  const wchar_t* previous_end = path.data() + prefix.length;
  for (std::wstring_view part : parts) {
    FUZZ_CHECK(!part.empty());
    FUZZ_CHECK(part.data() >= previous_end && part.data() + part.size() <= path.data() + path.size());
    for (wchar_t c : part) FUZZ_CHECK(c != L'\\' && (IsVerbatim(prefix.kind) || c != L'/'));
    previous_end = part.data() + part.size();
  }
  bool parent_reference = false;
  for (std::wstring_view part : parts) parent_reference = parent_reference || part == L"..";
  FUZZ_CHECK(HasParentReference(path) == parent_reference);
}

void CheckParent(std::wstring_view path, const Components& parts) {
  const auto parent = ParentPath(path);
  FUZZ_CHECK(parent.has_value() == !parts.empty());
  if (!parent) return;
  FUZZ_CHECK(parent->size() < path.size() && path.starts_with(*parent));
  const PathPrefix prefix = ParsePrefix(path);
  const PathPrefix parent_prefix = ParsePrefix(*parent);
  FUZZ_CHECK(parent_prefix.kind == prefix.kind && parent_prefix.length == prefix.length);
  const Components parent_parts = PathComponents(*parent);
  FUZZ_CHECK(parent_parts.size() + 1 == parts.size());
  for (std::size_t i = 0; i < parent_parts.size(); ++i) FUZZ_CHECK(parent_parts[i] == parts[i]);
}

void CheckExtendedLength(std::wstring_view path) {
  const std::wstring extended = ToExtendedLength(path);
  FUZZ_CHECK(ToExtendedLength(extended) == extended);
  FUZZ_CHECK(IsAbsolute(extended));
  FUZZ_CHECK(extended.ends_with(path.substr(std::min<std::size_t>(path.size(), 2))));

  const auto shorter = WithoutVerbatimPrefix(path);
  if (!shorter) return;
  FUZZ_CHECK(shorter->size() <= 259);
  // A short form is a plain drive or share path, never another verbatim or device path.
  const PrefixKind kind = ParsePrefix(path).kind;
  FUZZ_CHECK(ParsePrefix(*shorter).kind == (kind == PrefixKind::kVerbatimDisk ? PrefixKind::kDisk : PrefixKind::kUnc));
  FUZZ_CHECK(ToExtendedLength(*shorter) == path);
}

void CheckNtPath(std::wstring_view path) {
  // Volume1 comes first so that a path on Volume10 shows the boundary rule.
  const std::vector<std::pair<std::wstring, std::wstring>> drives{
      {L"C:", L"\\Device\\HarddiskVolume1"}, {L"D:", L"\\Device\\HarddiskVolume10"}, {L"E:", L""}};
  const auto dos = NtPathToDos(path, drives);
  for (const auto& [drive, device] : drives) {
    if (device.empty() || !path.starts_with(device)) continue;
    const std::wstring_view rest = path.substr(device.size());
    if (!rest.empty() && rest[0] != L'\\') continue;
    FUZZ_CHECK(dos == L"\\\\?\\" + drive + (rest.empty() ? std::wstring(L"\\") : std::wstring(rest)));
    return;
  }
  FUZZ_CHECK(!dos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  trembit::fuzz::FuzzInput input(data, size);
  const bool utf16 = input.Byte() & 1;
  const std::wstring path = PathOf(input, utf16);

  const PathPrefix prefix = ParsePrefix(path);
  FUZZ_CHECK(prefix.length <= path.size());
  FUZZ_CHECK((prefix.kind == PrefixKind::kNone) == (prefix.length == 0));
  if (IsAbsolute(path)) FUZZ_CHECK(prefix.kind != PrefixKind::kNone);

  const Components parts = PathComponents(path);
  CheckComponents(path, parts);
  CheckParent(path, parts);
  CheckExtendedLength(path);
  CheckNtPath(path);
  return 0;
}
