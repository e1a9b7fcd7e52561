#include "trembit/error_text.h"

#include <gtest/gtest.h>

namespace trembit {
namespace {

TEST(ErrorText, OsErrorAndHresultForms) {
  EXPECT_EQ(os_error_text("File not found.\r\n", 2), "File not found. (os error 2)");
  EXPECT_EQ(os_error_text("Sharing violation.\r\n", 32), "Sharing violation. (os error 32)");
  EXPECT_EQ(hresult_error_text("Access denied. \t\r\n", 5), "Access denied. (0x80070005)");
  EXPECT_EQ(hresult_error_text("", 1234), "0x800704D2");
  EXPECT_EQ(hresult_error_text("Catastrophic failure", 0x8000FFFF), "Catastrophic failure (0x8000FFFF)");
}

TEST(ErrorText, HresultOfAWindowsErrorCode) {
  EXPECT_EQ(hresult_from_error(0), 0u);
  EXPECT_EQ(hresult_from_error(5), 0x80070005u);
  EXPECT_EQ(hresult_from_error(0x12345), 0x80072345u);
  EXPECT_EQ(hresult_from_error(0x80004005), 0x80004005u);
}

}  // namespace
}  // namespace trembit
