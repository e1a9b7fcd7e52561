#pragma once
// Which file an open handle, or a process's image, is, as the file system
// tells files apart: the volume's serial number and the file's id on it.
// The core start confirms with it that the process it created runs the very
// file it checked and hashed.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "trembit/expected.h"

namespace trembit::helper::ops {

struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> id{};  // FILE_ID_128, wide enough for every file system

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Fails with the system's message alone.
Expected<FileIdentity> IdentityOf(HANDLE file);

struct ProcessImage {
  std::wstring path;  // as QueryFullProcessImageNameW writes it
  FileIdentity identity;
};

// The image file of a (possibly suspended) process: its path, opened without
// any access right, and that file's identity. Fails with the system's message
// alone.
Expected<ProcessImage> ImageOfProcess(HANDLE process);

// ImageOfProcess, or what a test puts in its place.
using ProcessImageQuery = Expected<ProcessImage> (*)(HANDLE process);

}  // namespace trembit::helper::ops
