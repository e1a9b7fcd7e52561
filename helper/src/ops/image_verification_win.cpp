#include <windows.h>

#include <memory>
#include <optional>
#include <span>

#include "ops/image_digest.h"
#include "ops/image_verification.h"
#include "ops/system_error.h"

namespace trembit::helper::ops {
namespace {

constexpr DWORD kWholeRange = 0xFFFFFFFF;  // low and high halves of the lock range

// A shared lock of the whole file, waiting until it is granted.
std::optional<DWORD> lock_shared(HANDLE file) {
  win::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return ::GetLastError();
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (::LockFileEx(file, 0, 0, kWholeRange, kWholeRange, &overlapped)) return std::nullopt;
  DWORD error = ::GetLastError();
  if (error != ERROR_IO_PENDING) return error;
  DWORD ignored = 0;
  if (::GetOverlappedResult(file, &overlapped, &ignored, TRUE)) return std::nullopt;
  return ::GetLastError();
}

}  // namespace

void VerifiedImage::release() noexcept {
  if (!file_) return;
  ::UnlockFile(file_.get(), 0, 0, kWholeRange, kWholeRange);
  file_.reset();
}

Result<VerifiedImage> verify_core_image(const std::wstring& canonical_path,
                                        std::string_view expected_digest) {
  win::UniqueFile file(::CreateFileW(canonical_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!file) return Failure{"Failed to open file: " + os_error(::GetLastError())};
  if (auto error = lock_shared(file.get())) {
    return Failure{"Failed to lock file: " + os_error(*error)};
  }
  // From here on the image owns the lock: every return releases it.
  VerifiedImage image(std::move(file));
  HANDLE handle = image.file_handle();

  ImageDigest digest;
  auto chunk = std::make_unique<std::uint8_t[]>(kImageChunkSize);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(handle, chunk.get(), static_cast<DWORD>(kImageChunkSize), &read, nullptr)) {
      return Failure{"Failed to calculate SHA256: " + os_error(::GetLastError())};
    }
    if (read == 0) break;
    digest.update(std::span<const std::uint8_t>(chunk.get(), read));
  }
  std::string actual = digest.finish_hex();
  if (!digests_match(actual, expected_digest)) {
    return Failure{digest_mismatch_text(actual, expected_digest)};
  }
  return image;
}

}  // namespace trembit::helper::ops
