#pragma once
// Equality of UTF-8 texts after folding the letters A-Z to a-z and nothing
// else: "Core.EXE" equals "core.exe", but "Ä" does not equal "ä".
#include <string_view>

namespace trembit::helper::ops {

constexpr char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace trembit::helper::ops
