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

std::wstring path_of(trembit::fuzz::FuzzInput& input, bool utf16) {
  std::wstring path;
  if (utf16) {
    for (std::string_view unit = input.bytes(2); unit.size() == 2; unit = input.bytes(2)) {
      path += static_cast<wchar_t>(static_cast<std::uint8_t>(unit[0]) | static_cast<std::uint8_t>(unit[1]) << 8);
    }
  } else {
    for (char c : input.rest()) {
      const auto byte = static_cast<std::uint8_t>(c);
      path += static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00 + byte);
    }
  }
  return path;
}

bool is_verbatim(PrefixKind kind) {
  return kind == PrefixKind::kVerbatim || kind == PrefixKind::kVerbatimDisk || kind == PrefixKind::kVerbatimUnc;
}

void check_components(std::wstring_view path, const Components& parts) {
  const PathPrefix prefix = parse_prefix(path);
  const wchar_t* previous_end = path.data() + prefix.length;
  for (std::wstring_view part : parts) {
    FUZZ_CHECK(!part.empty());
    FUZZ_CHECK(part.data() >= previous_end && part.data() + part.size() <= path.data() + path.size());
    for (wchar_t c : part) FUZZ_CHECK(c != L'\\' && (is_verbatim(prefix.kind) || c != L'/'));
    previous_end = part.data() + part.size();
  }
  bool parent_reference = false;
  for (std::wstring_view part : parts) parent_reference = parent_reference || part == L"..";
  FUZZ_CHECK(has_parent_reference(path) == parent_reference);
}

void check_parent(std::wstring_view path, const Components& parts) {
  const auto parent = parent_path(path);
  FUZZ_CHECK(parent.has_value() == !parts.empty());
  if (!parent) return;
  FUZZ_CHECK(parent->size() < path.size() && path.starts_with(*parent));
  const PathPrefix prefix = parse_prefix(path);
  const PathPrefix parent_prefix = parse_prefix(*parent);
  FUZZ_CHECK(parent_prefix.kind == prefix.kind && parent_prefix.length == prefix.length);
  const Components parent_parts = components(*parent);
  FUZZ_CHECK(parent_parts.size() + 1 == parts.size());
  for (std::size_t i = 0; i < parent_parts.size(); ++i) FUZZ_CHECK(parent_parts[i] == parts[i]);
}

void check_extended_length(std::wstring_view path) {
  const std::wstring extended = to_extended_length(path);
  FUZZ_CHECK(to_extended_length(extended) == extended);
  FUZZ_CHECK(is_absolute(extended));
  FUZZ_CHECK(extended.ends_with(path.substr(std::min<std::size_t>(path.size(), 2))));

  const auto shorter = without_verbatim_prefix(path);
  if (!shorter) return;
  FUZZ_CHECK(shorter->size() <= 259);
  // A short form is a plain drive or share path, never another verbatim or device path.
  const PrefixKind kind = parse_prefix(path).kind;
  FUZZ_CHECK(parse_prefix(*shorter).kind == (kind == PrefixKind::kVerbatimDisk ? PrefixKind::kDisk : PrefixKind::kUnc));
  FUZZ_CHECK(to_extended_length(*shorter) == path);
}

void check_nt_path(std::wstring_view path) {
  // Volume1 comes first so that a path on Volume10 shows the boundary rule.
  const std::vector<std::pair<std::wstring, std::wstring>> drives{
      {L"C:", L"\\Device\\HarddiskVolume1"}, {L"D:", L"\\Device\\HarddiskVolume10"}, {L"E:", L""}};
  const auto dos = nt_path_to_dos(path, drives);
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
  const bool utf16 = input.byte() & 1;
  const std::wstring path = path_of(input, utf16);

  const PathPrefix prefix = parse_prefix(path);
  FUZZ_CHECK(prefix.length <= path.size());
  FUZZ_CHECK((prefix.kind == PrefixKind::kNone) == (prefix.length == 0));
  if (is_absolute(path)) FUZZ_CHECK(prefix.kind != PrefixKind::kNone);

  const Components parts = components(path);
  check_components(path, parts);
  check_parent(path, parts);
  check_extended_length(path);
  check_nt_path(path);
  return 0;
}
