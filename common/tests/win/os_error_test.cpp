// The errors of a failed Win32 call: the last error is the failed call's,
// whatever making the text does to it.
#include "trembit/win/os_error.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace trembit
