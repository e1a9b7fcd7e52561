// The error log's file over real files under Wine: what it writes into and
// what it leaves alone. A file of another account cannot be made here (Wine
// keeps no owner a program sets); the rule's table covers it
// (error_log_format_test.cpp).
#include "service/windows/error_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace trembit::helper {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ErrorLogFile : public ::testing::Test {
 protected:
  ErrorLogFile() : dir_(fs::temp_directory_path() / ("trembit-error-log-" + std::to_string(::GetCurrentProcessId()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ErrorLogFile() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(ErrorLogFile, CreatesTheFileAndAppendsToItLater) {
  const fs::path log = dir_ / "trembit_helper_error.log";
  EXPECT_TRUE(AppendErrorLogLine(log.wstring(), "[1] service error: one\n"));
  EXPECT_TRUE(AppendErrorLogLine(log.wstring(), "[2] service error: two\n"));
  EXPECT_EQ(Contents(log), "[1] service error: one\n[2] service error: two\n");
}

TEST_F(ErrorLogFile, LeavesASecondNameOfAnotherFileAndADirectoryAlone) {
  const fs::path other = dir_ / "someone-elses.txt";
  { std::ofstream(other, std::ios::binary) << "theirs\n"; }
  const fs::path log = dir_ / "trembit_helper_error.log";
  ASSERT_TRUE(::CreateHardLinkW(log.c_str(), other.c_str(), nullptr));
  EXPECT_FALSE(AppendErrorLogLine(log.wstring(), "[1] service error: one\n"));
  EXPECT_EQ(Contents(other), "theirs\n");

  const fs::path folder = dir_ / "trembit_dev_helper_error.log";
  fs::create_directory(folder);
  EXPECT_FALSE(AppendErrorLogLine(folder.wstring(), "[1] service error: one\n"));
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace trembit::helper
