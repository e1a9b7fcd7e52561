// The process token's user and default owner.
#include <windows.h>

#include <vector>

#include "base/service_account.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"
#include "trembit/win/sid_text.h"

namespace trembit::helper {
namespace {

// One variable-length token record (TOKEN_USER, TOKEN_OWNER).
Expected<std::vector<std::byte>> TokenRecord(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<std::byte> record(size);
  if (size == 0 || !::GetTokenInformation(token, kind, record.data(), size, &size)) {
    return UnexpectedLastError("Failed to read the helper's process token");
  }
  return record;
}

}  // namespace

Expected<ServiceAccount> CurrentServiceAccount() {
  win::UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return UnexpectedLastError("Failed to open the helper's process token");
  }
  auto user = TokenRecord(token.get(), TokenUser);
  if (!user) return Unexpected(user.error());
  auto owner = TokenRecord(token.get(), TokenOwner);
  if (!owner) return Unexpected(owner.error());
  auto user_sid = win::SidText(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid);
  if (!user_sid) return Unexpected(user_sid.error());
  auto owner_sid = win::SidText(reinterpret_cast<const TOKEN_OWNER*>(owner->data())->Owner);
  if (!owner_sid) return Unexpected(owner_sid.error());
  return ServiceAccount{*user_sid, *owner_sid};
}

}  // namespace trembit::helper
