#pragma once
// The core image check: the core file must have the expected core digest. A
// file that passes stays open with read-only sharing and under a shared lock
// of its whole range until the VerifiedImage is released, so nobody can
// rewrite or replace it before the process that runs it has been created.
// The core start hands it the file the path policy opened
// (core_path_probe.h), so the file checked, hashed and run is one.
#include <chrono>
#include <string>
#include <string_view>

#include "ops/image_check_text.h"
#include "trembit/expected.h"
#include "trembit/win/owners.h"

namespace trembit::helper::ops {

class VerifiedImage {
 public:
  explicit VerifiedImage(win::UniqueFile file) : file_(std::move(file)) {}
  VerifiedImage(VerifiedImage&&) noexcept = default;
  VerifiedImage& operator=(VerifiedImage&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = std::move(other.file_);
    }
    return *this;
  }
  ~VerifiedImage() { Release(); }

  // Unlocks the whole range (a failure is ignored) and closes the file.
  void Release() noexcept;
  [[nodiscard]] bool Held() const noexcept { return file_.Valid(); }
  [[nodiscard]] HANDLE FileHandle() const noexcept { return file_.get(); }

 private:
  win::UniqueFile file_;
};

// Another process may hold an exclusive lock on the image for as long as it
// likes; waiting for it would tie up a worker thread without bound. The lock
// is therefore only tried, again every kLockRetry for at most kLockPatience
// in all, and a lock that is still refused then fails the start with the
// system's lock-violation text.
inline constexpr std::chrono::milliseconds kLockPatience = std::chrono::seconds(2);
inline constexpr std::chrono::milliseconds kLockRetry{50};

// Locks and hashes `file` (open for reading, read-only sharing, at its
// start); the image of a matching file stays held, a refused one is closed.
Expected<VerifiedImage> VerifyCoreImage(win::UniqueFile file, std::string_view expected_digest);

// The same for the file at `path`, opened for reading with read-only
// sharing; "Failed to open file: " and the system's text when it cannot be.
Expected<VerifiedImage> VerifyCoreImage(const std::wstring& path, std::string_view expected_digest);

}  // namespace trembit::helper::ops
