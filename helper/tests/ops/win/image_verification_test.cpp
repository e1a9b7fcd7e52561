// The image check over real files: the digest of any size, and what the held
// image keeps other processes from doing.
#include <gtest/gtest.h>

#include <thread>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "ops/win/core_fixture.h"
#include "ops/win/image_verification.h"
#include "trembit/expected_gtest.h"
#include "trembit/win/os_error.h"

namespace trembit::helper::ops {
namespace {

using namespace testing;  // NOLINT

std::string DigestOf(std::string_view bytes) {
  return ToHex(crypto::Sha256(crypto::BytesOf(bytes)).value());
}

TEST(ImageVerification, StreamedDigestEqualsTheOnePieceDigest) {
  CoreDirectory dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kImageChunkSize - 1, kImageChunkSize, kImageChunkSize + 1,
                           3 * kImageChunkSize + 12345}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
    auto file = dir.Path() / ("image-" + std::to_string(size));
    WriteFileBytes(file, bytes);
    auto matching = VerifyCoreImage(file.wstring(), DigestOf(bytes));
    EXPECT_TRUE(Succeeded(matching)) << size;
    std::string other(64, '0');
    auto refused = VerifyCoreImage(file.wstring(), other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DigestMismatchText(DigestOf(bytes), other));
  }
}

TEST(ImageVerification, AHeldImageCannotBeRewrittenDeletedOrRenamedUntilReleased) {
  CoreDirectory dir;
  const std::string bytes = "core image";
  auto file = dir.Path() / "held.exe";
  WriteFileBytes(file, bytes);
  auto image = VerifyCoreImage(file.wstring(), DigestOf(bytes));
  ASSERT_TRUE(Succeeded(image));

  auto try_write = [&] {
    win::UniqueFile writer(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    return writer ? ERROR_SUCCESS : ::GetLastError();
  };
  win::UniqueFile reader(
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(reader) << "reading stays possible";
  reader.reset();
  EXPECT_EQ(try_write(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(file.c_str()));
  EXPECT_FALSE(::MoveFileW(file.c_str(), (dir.Path() / "moved.exe").c_str()));

  // A second start may verify the same file at the same time (shared lock).
  auto second = VerifyCoreImage(file.wstring(), DigestOf(bytes));
  ASSERT_TRUE(Succeeded(second));
  second.value().Release();

  image.value().Release();
  EXPECT_FALSE(image.value().Held());
  EXPECT_EQ(try_write(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(::DeleteFileW(file.c_str()));
}

// An exclusive lock held elsewhere is not waited for: the check gives up
// after its short retry with the system's lock-violation text.
TEST(ImageVerification, AnExclusiveLockHeldElsewhereFailsWithinTheRetryTime) {
  CoreDirectory dir;
  auto file = dir.Path() / "locked.exe";
  WriteFileBytes(file, "core image");
  win::UniqueFile holder(
      ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  OVERLAPPED whole{};
  ASSERT_TRUE(::LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                           &whole));

  const ULONGLONG started = ::GetTickCount64();
  auto image = VerifyCoreImage(file.wstring(), DigestOf("core image"));
  const ULONGLONG waited = ::GetTickCount64() - started;
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "Failed to lock file: " + OsError(ERROR_LOCK_VIOLATION));
  EXPECT_GE(waited, static_cast<ULONGLONG>((kLockPatience * 3 / 4).count()));  // it did retry
  EXPECT_LT(waited, static_cast<ULONGLONG>((kLockPatience * 2).count()));      // and gave up

  // Released in time, the lock is granted during the retry.
  std::thread release([&] {
    std::this_thread::sleep_for(kLockPatience / 8);
    ::UnlockFile(holder.get(), 0, 0, 0xFFFFFFFF, 0xFFFFFFFF);
  });
  auto later = VerifyCoreImage(file.wstring(), DigestOf("core image"));
  release.join();
  EXPECT_TRUE(Succeeded(later));
}

TEST(ImageVerification, OpenFailureNamesTheSystemError) {
  auto missing = VerifyCoreImage(L"C:\\no-such-dir\\core.exe", std::string(64, '0'));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to open file: ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with(" (os error 3)")) << missing.error();
}

}  // namespace
}  // namespace trembit::helper::ops
