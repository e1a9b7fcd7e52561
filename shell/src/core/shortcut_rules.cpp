#include "shortcut_rules.h"

#include <cwctype>

namespace trembit::shell {

bool IsSameExecutable(std::wstring_view shortcut_target, std::wstring_view executable) {
  if (shortcut_target.size() != executable.size()) return false;
  for (size_t i = 0; i < executable.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(shortcut_target[i])) !=
        std::towlower(static_cast<wint_t>(executable[i]))) {
      return false;
    }
  }
  return true;
}

bool IsSubfolderToSearch(std::wstring_view name, bool is_directory) {
  return is_directory && name != L"." && name != L"..";
}

}  // namespace trembit::shell
