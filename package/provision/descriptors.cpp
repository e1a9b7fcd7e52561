/*
 * Builds SDDL strings from fixed entries. The two that name the users go through WithUsers, which
 * refuses a SID that IsSidText does not accept.
 */
#include "descriptors.h"

#include <algorithm>

namespace trembit::provision {
namespace {

bool IsDecimal(std::string_view text) {
  // Ten digits are enough for the largest 32-bit number, 4294967295.
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Expected<std::string> WithUsers(std::string_view before, std::string_view users_sid, std::string_view after) {
  if (!IsSidText(users_sid)) return Unexpected("not a SID: " + std::string(users_sid));
  return std::string(before) + std::string(users_sid) + std::string(after);
}

}  // namespace

bool IsSidText(std::string_view text) {
  if (!text.starts_with("S-1-")) return false;
  text.remove_prefix(4);
  int parts = 0;
  while (true) {
    const size_t dash = text.find('-');
    // Without a further dash substr takes the rest. An empty part, as in "S-1-5--32", fails here.
    if (!IsDecimal(text.substr(0, dash))) return false;
    ++parts;
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  // "S-1-5-18" leaves the parts 5 and 18, just enough.
  return parts >= 2;
}

Expected<std::string> KeyFileDescriptor(std::string_view users_sid) {
  return WithUsers("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;", users_sid, ")");
}

Expected<std::string> DataFolderDescriptor(std::string_view users_sid) {
  return WithUsers("O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;", users_sid, ")");
}

std::string ServiceKeyDescriptor() {
  return "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
}

}  // namespace trembit::provision
