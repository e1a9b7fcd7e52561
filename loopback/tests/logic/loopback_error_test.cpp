// Which failed changes end with the access exit code: the write refused for
// lack of rights, whatever the other failures' codes and texts say.
#include <gtest/gtest.h>

#include "logic/loopback_error.h"
#include "logic/texts.h"

namespace trembit::loopback {
namespace {

TEST(LoopbackError, OnlyTheWriteRefusedForLackOfRightsIsAnAccessError) {
  struct Case {
    LoopbackError error;
    bool access_denied;
  };
  const Case cases[] = {
      {{FailedStep::kWrite, 5, std::wstring(kWriteAccessDenied)}, true},
      {{FailedStep::kWrite, 87, L"failed to write the loopback exemption configuration (Win32 error 87: ...)"}, false},
      // Texts that hold "access denied" or "Administrator" but are no refused write.
      {{FailedStep::kWrite, 65, L"failed to write ... (Win32 error 65: Network access denied.)"}, false},
      {{FailedStep::kRead, 5, L"failed to read the loopback exemption configuration (Win32 error 5: ...)"}, false},
      {{FailedStep::kBinding, 5, L"Required ... could not load FirewallAPI.dll. (Win32 error 5: ...)"}, false},
      {{FailedStep::kEnumerate, 5, L"failed to enumerate AppContainers (Win32 error 5: ...)"}, false},
      {{FailedStep::kSid, 0, L"\"Administrator\" is not a valid SID string"}, false},
      {{FailedStep::kBinding, 0, L"... was not exported by FirewallAPI.dll."}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWriteAccessDenied(c.error), c.access_denied) << c.error.text;
  }
}

}  // namespace
}  // namespace trembit::loopback
