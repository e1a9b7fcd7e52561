// The crash filter over the real environment and file system: where it writes,
// when it writes nothing, and that what it writes is a minidump.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "win/crash_dump.h"

namespace trembit::shell {
namespace {

namespace fs = std::filesystem;

class CrashDump : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (L"trembit-crash-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    wchar_t saved[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
    if (length > 0 && length < MAX_PATH) saved_ = std::wstring(saved, length);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? saved_->c_str() : nullptr);
    fs::remove_all(root_);
  }

  // Runs the filter as the system would, with the pointers of a real exception.
  static LONG RunFilter() {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xE0545253;
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers{&record, &context};
    return CrashDumpFilter(&pointers);
  }

  static std::vector<fs::path> FilesUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  fs::path root_;
  std::optional<std::wstring> saved_;
};

TEST_F(CrashDump, WritesAMinidumpUnderLocalAppDataCreatingMissingFolders) {
  const fs::path local = root_ / L"not" / L"there";
  // With or without a final backslash the directory is the same; writing a dump
  // takes seconds under Wine, so one dump is written, with the backslash form.
  for (const std::wstring suffix : {L"", L"\\"}) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", (local.wstring() + suffix).c_str());
    EXPECT_EQ(CrashDumpDirectory(), local.wstring() + L"\\Trembit\\crash_dumps");
  }

  EXPECT_EQ(RunFilter(), EXCEPTION_EXECUTE_HANDLER);
  const std::vector<fs::path> files = FilesUnder(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), local / L"Trembit" / L"crash_dumps");
  const std::wstring name = files[0].filename().wstring();
  EXPECT_TRUE(name.starts_with(L"trembit_") && name.ends_with(L".dmp")) << name;
  EXPECT_EQ(name.size(), std::wstring(L"trembit_").size() + 13 + 4) << name;

  std::ifstream dump(files[0], std::ios::binary);
  std::string magic(4, '\0');
  dump.read(magic.data(), 4);
  EXPECT_EQ(magic, "MDMP");
}

TEST_F(CrashDump, MissingOrOverlongLocalAppDataWritesNothing) {
  const std::vector<std::optional<std::wstring>> values = {
      std::nullopt,
      (root_ / std::wstring(260, L'x')).wstring(),
  };
  for (const auto& value : values) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", value ? value->c_str() : nullptr);
    EXPECT_EQ(CrashDumpDirectory(), L"");
    EXPECT_EQ(RunFilter(), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_TRUE(FilesUnder(root_).empty());
  }
}

}  // namespace
}  // namespace trembit::shell
