// The system's message for an error code, and the errors of a failed Win32
// call: the last error is the failed call's, whatever making the text does to it.
#include "trembit/win/os_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trembit/utf.h"

namespace trembit {
namespace {

TEST(UnexpectedLastError, KeepsTheFailedCallsErrorWhileTheTextIsMade) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  const auto denied = UnexpectedLastError([] {
    ::SetLastError(ERROR_FILE_NOT_FOUND);  // as a lookup made for the text may
    return "cannot open process " + std::to_string(7);
  });
  EXPECT_EQ(denied.error(), "cannot open process 7: " + OsError(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(denied.error().ends_with(" (os error 5)")) << denied.error();

  ::SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(UnexpectedLastError("Failed to open file").error(),
            "Failed to open file: " + OsError(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(UnexpectedOsError("cannot read the owner", ERROR_INVALID_HANDLE).error(),
            "cannot read the owner: " + OsError(ERROR_INVALID_HANDLE));
}

// Without `what`: the system's message alone, for the texts fixed as such.
TEST(UnexpectedLastError, WithoutWhatIsTheSystemsMessageAlone) {
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(UnexpectedLastError().error(), OsError(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(UnexpectedOsError(ERROR_ACCESS_DENIED).error(), OsError(ERROR_ACCESS_DENIED));
}

// The system's own text, untrimmed, in the language asked for; nothing for a
// code the system has no text for (the callers then write their own words).
TEST(SystemMessage, TheSystemsTextOrNothing) {
  const std::optional<std::wstring> denied = SystemMessage(ERROR_ACCESS_DENIED);
  ASSERT_TRUE(denied);
  EXPECT_TRUE(denied->ends_with(L".\r\n")) << ToUtf8Lossy(*denied);
  EXPECT_EQ(OsError(ERROR_ACCESS_DENIED), ToUtf8Lossy(denied->substr(0, denied->size() - 2)) + " (os error 5)");
  EXPECT_TRUE(SystemMessage(ERROR_ACCESS_DENIED, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)));
  EXPECT_FALSE(SystemMessage(0xFFFFFFFFu));
  EXPECT_FALSE(SystemMessage(0xFFFFFFFFu, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)));
  EXPECT_EQ(OsError(0xFFFFFFFFu), "Unknown error (os error 4294967295)");
}

}  // namespace
}  // namespace trembit
