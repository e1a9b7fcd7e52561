#include <windows.h>

#include <chrono>
#include <memory>
#include <span>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "ops/image_verification.h"
#include "trembit/os_error.h"

namespace trembit::helper::ops {
namespace {

constexpr DWORD kWholeRange = 0xFFFFFFFF;  // low and high halves of the lock range

// Another process may hold an exclusive lock on the image for as long as it
// likes; waiting for it would tie up a worker thread without bound. The lock
// is therefore only tried, again every 50 ms for at most 2 s in all, and a
// lock that is still refused then fails the start with the system's
// lock-violation text.
constexpr auto kLockPatience = std::chrono::seconds(2);
constexpr DWORD kLockRetryMs = 50;

// Success, or the system's error code.
Expected<void, DWORD> try_lock_shared(HANDLE file) {
  OVERLAPPED whole_file{};  // offset 0; the handle is synchronous, so no event
  if (::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeRange, kWholeRange, &whole_file)) return {};
  return Unexpected(::GetLastError());
}

Expected<void, DWORD> lock_shared(HANDLE file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    auto locked = try_lock_shared(file);
    if (locked || locked.error() != ERROR_LOCK_VIOLATION) return locked;
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockRetryMs) > deadline) return locked;
    ::Sleep(kLockRetryMs);
  }
}

}  // namespace

void VerifiedImage::release() noexcept {
  if (!file_) return;
  ::UnlockFile(file_.get(), 0, 0, kWholeRange, kWholeRange);
  file_.reset();
}

Expected<VerifiedImage> verify_core_image(const std::wstring& canonical_path,
                                          std::string_view expected_digest) {
  win::UniqueFile file(::CreateFileW(canonical_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!file) return Unexpected("Failed to open file: " + os_error(::GetLastError()));
  const auto locked = lock_shared(file.get());
  if (!locked) return Unexpected("Failed to lock file: " + os_error(locked.error()));
  // From here on the image owns the lock: every return releases it.
  VerifiedImage image(std::move(file));
  HANDLE handle = image.file_handle();

  crypto::Sha256Stream digest;
  auto chunk = std::make_unique<std::uint8_t[]>(kImageChunkSize);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(handle, chunk.get(), static_cast<DWORD>(kImageChunkSize), &read, nullptr)) {
      return Unexpected("Failed to calculate SHA256: " + os_error(::GetLastError()));
    }
    if (read == 0) break;
    digest.update(std::span<const std::uint8_t>(chunk.get(), read));
  }
  std::string actual = to_hex(digest.finish());
  if (!digests_match(actual, expected_digest)) {
    return Unexpected(digest_mismatch_text(actual, expected_digest));
  }
  return image;
}

}  // namespace trembit::helper::ops
