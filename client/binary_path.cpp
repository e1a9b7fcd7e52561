/*
 * Extracts the program path from a command line that may carry arguments, whether the path is
 * quoted or not. A blank input gives an empty string.
 */
#include "binary_path.h"

namespace trembit::helperctl {
namespace {

bool EndsWithExeAt(std::string_view text, std::size_t end) {
  if (end < 4) return false;
  const std::string_view tail = text.substr(end - 4, 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'e' && lower(tail[2]) == 'x' && lower(tail[3]) == 'e';
}

}  // namespace

std::string ProgramOfBinaryPath(std::string_view binary_path) {
  const std::size_t start = binary_path.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  binary_path.remove_prefix(start);
  if (binary_path.front() == '"') {
    // Without a closing quote, everything after the opening one is taken.
    const std::size_t close = binary_path.find('"', 1);
    return std::string(binary_path.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // Unquoted paths may contain blanks, so only a blank right after ".exe" ends one: "C:\My
  // App\a.exe -k" passes the first blank and cuts at the second.
  for (std::size_t blank = binary_path.find(' '); blank != std::string_view::npos;
       blank = binary_path.find(' ', blank + 1)) {
    if (EndsWithExeAt(binary_path, blank)) return std::string(binary_path.substr(0, blank));
  }
  return std::string(binary_path);
}

}  // namespace trembit::helperctl
