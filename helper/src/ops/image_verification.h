#pragma once
// The core image check: the file at the canonical core path must have the
// expected core digest. A file that passes stays open with read-only sharing
// and under a shared lock of its whole range until the VerifiedImage is
// released, so nobody can rewrite or replace it before the process that runs
// it has been created.
#include <string>
#include <string_view>

#include "trembit/expected.h"

#ifdef _WIN32
#include "trembit/win/owners.h"
#endif

namespace trembit::helper::ops {

inline constexpr std::size_t kImageChunkSize = 65536;

// "The SHA256 hash of the program requesting execution is: <actual>. The
// helper program only allows execution of applications with the SHA256 hash:
// <expected>."
std::string DigestMismatchText(std::string_view actual, std::string_view expected);

// Byte-for-byte equality of two 64-character digest texts.
bool DigestsMatch(std::string_view actual, std::string_view expected);

#ifdef _WIN32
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

// Opens, locks and hashes the file; the image of a matching file stays held.
Expected<VerifiedImage> VerifyCoreImage(const std::wstring& canonical_path, std::string_view expected_digest);
#endif

}  // namespace trembit::helper::ops
