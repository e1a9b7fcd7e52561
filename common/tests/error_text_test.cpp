/*
 * Checks how a system message and its code are joined into one text, and how a Windows error code
 * becomes an HRESULT.
 */
#include "trembit/error_text.h"

#include <gtest/gtest.h>

namespace trembit {
namespace {

TEST(ErrorText, OsErrorAndHresultForms) {
  EXPECT_EQ(OsErrorText("File not found.\r\n", 2), "File not found. (os error 2)");
  EXPECT_EQ(OsErrorText("Sharing violation.\r\n", 32), "Sharing violation. (os error 32)");
  EXPECT_EQ(HresultErrorText("Access denied. \t\r\n", 5), "Access denied. (0x80070005)");
  // Without a message the code stands alone, unparenthesised: 1234 is 0x4D2.
  EXPECT_EQ(HresultErrorText("", 1234), "0x800704D2");
  EXPECT_EQ(HresultErrorText("Catastrophic failure", 0x8000FFFF), "Catastrophic failure (0x8000FFFF)");
}

TEST(ErrorText, HresultOfAWindowsErrorCode) {
  EXPECT_EQ(HresultFromError(0), 0u);
  EXPECT_EQ(HresultFromError(5), 0x80070005u);
  // Only the low 16 bits are kept, so 0x12345 gives 0x2345.
  EXPECT_EQ(HresultFromError(0x12345), 0x80072345u);
  EXPECT_EQ(HresultFromError(0x80004005), 0x80004005u);
}

}  // namespace
}  // namespace trembit
