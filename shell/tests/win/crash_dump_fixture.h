#pragma once
// What the crash path's in-process tests share: a private folder for
// LOCALAPPDATA (restored after each test), the files under it and a reader
// of a dump's streams.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trembit::shell {

namespace fs = std::filesystem;

class CrashDump : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (L"trembit-crash-" + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(root_);
    wchar_t saved[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
    if (length > 0 && length < MAX_PATH) saved_ = std::wstring(saved, length);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? saved_->c_str() : nullptr);
    fs::remove_all(root_);
  }

  // The bytes of the dump's first stream of `type`, or nothing.
  static std::optional<std::string> DumpStream(const fs::path& dump_file, std::uint32_t type) {
    std::ifstream in(dump_file, std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Header: signature, version, stream count, directory offset; each
    // directory entry: type, size, offset.
    const std::uint32_t count = U32(dump, 8), directory = U32(dump, 12);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = directory + 12 * static_cast<std::size_t>(i);
      if (U32(dump, entry) != type) continue;
      const std::uint32_t size = U32(dump, entry + 4), offset = U32(dump, entry + 8);
      if (static_cast<std::size_t>(offset) + size > dump.size()) return std::nullopt;
      return dump.substr(offset, size);
    }
    return std::nullopt;
  }

  static std::uint32_t U32(std::string_view bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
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

}  // namespace trembit::shell
