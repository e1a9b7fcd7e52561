#include <windows.h>

#include <memory>
#include <span>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "ops/win/image_verification.h"
#include "trembit/win/os_error.h"

namespace trembit::helper::ops {
namespace {

constexpr DWORD kWholeRange = 0xFFFFFFFF;  // low and high halves of the lock range

// Success, or the system's error code.
Expected<void, DWORD> TryLockShared(HANDLE file) {
  OVERLAPPED whole_file{};  // offset 0; the handle is synchronous, so no event
  if (::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeRange, kWholeRange, &whole_file)) return {};
  return Unexpected(::GetLastError());
}

Expected<void, DWORD> LockShared(HANDLE file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    auto locked = TryLockShared(file);
    if (locked || locked.error() != ERROR_LOCK_VIOLATION) return locked;
    if (std::chrono::steady_clock::now() + kLockRetry > deadline) return locked;
    ::Sleep(static_cast<DWORD>(kLockRetry.count()));
  }
}

}  // namespace

void VerifiedImage::Release() noexcept {
  if (!file_) return;
  ::UnlockFile(file_.get(), 0, 0, kWholeRange, kWholeRange);
  file_.reset();
}

Expected<VerifiedImage> VerifyCoreImage(const std::wstring& path, std::string_view expected_digest) {
  win::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return UnexpectedLastError("Failed to open file");
  return VerifyCoreImage(std::move(file), expected_digest);
}

Expected<VerifiedImage> VerifyCoreImage(win::UniqueFile file, std::string_view expected_digest) {
  const auto locked = LockShared(file.get());
  if (!locked) return UnexpectedOsError("Failed to lock file", locked.error());
  // From here on the image owns the lock: every return releases it.
  VerifiedImage image(std::move(file));
  HANDLE handle = image.FileHandle();

  // The platform's hash failing (no memory for a hash object) fails the
  // check like a read that fails.
  const auto hash_failure = [](const std::string& error) { return Unexpected("Failed to calculate SHA256: " + error); };
  auto digest = crypto::Sha256Stream::Start();
  if (!digest) return hash_failure(digest.error());
  auto chunk = std::make_unique<std::uint8_t[]>(kImageChunkSize);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(handle, chunk.get(), static_cast<DWORD>(kImageChunkSize), &read, nullptr)) {
      return UnexpectedLastError("Failed to calculate SHA256");
    }
    if (read == 0) break;
    auto updated = digest->Update(std::span<const std::uint8_t>(chunk.get(), read));
    if (!updated) return hash_failure(updated.error());
  }
  auto finished = digest->Finish();
  if (!finished) return hash_failure(finished.error());
  std::string actual = ToHex(*finished);
  if (!DigestsMatch(actual, expected_digest)) {
    return Unexpected(DigestMismatchText(actual, expected_digest));
  }
  return image;
}

}  // namespace trembit::helper::ops
