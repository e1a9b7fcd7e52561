#pragma once
// The account the helper runs as, from its process token, as SID text: the
// token's user (LocalSystem, S-1-5-18, for the installed service) and its
// default owner, the owner the system gives what the helper creates. The
// error log and the core folder check trust it. Windows only.
#include <string>

#include "trembit/expected.h"

namespace trembit::helper {

struct ServiceAccount {
  std::string user;
  std::string default_owner;
};

// Fails with the text of the token call that failed.
Expected<ServiceAccount> CurrentServiceAccount();

}  // namespace trembit::helper
