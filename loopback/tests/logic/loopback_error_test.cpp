// Which failed changes end with the access exit code.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "logic/loopback_error.h"
#include "logic/texts.h"

namespace trembit::loopback {
namespace {

TEST(Messages, AccessErrorNeedsThirteenCharactersAndAKeyword) {
  const std::pair<std::wstring_view, bool> cases[] = {
      {kWriteAccessDenied, true},
      {L"access denied", true},          // exactly 13 characters
      {L"Administrator", true},          // exactly 13 characters
      {L"Access Denied here", false},    // case-sensitive
      {L"administrator rights", false},  // case-sensitive
      {L"failed to write the loopback exemption configuration (Win32 error 5: Access denied.)", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsAccessError(text), expected) << std::wstring(text);
}

}  // namespace
}  // namespace trembit::loopback
