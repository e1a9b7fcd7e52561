#include <windows.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <thread>
#include <variant>

#include "crypto/sha256.h"
#include "ops/image_verification.h"
#include "ops/system_error.h"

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

std::optional<DWORD> try_lock_shared(HANDLE file) {
  OVERLAPPED whole_file{};  // offset 0; the handle is synchronous, so no event
  if (::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeRange, kWholeRange, &whole_file)) {
    return std::nullopt;
  }
  return ::GetLastError();
}

std::optional<DWORD> lock_shared(HANDLE file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    auto error = try_lock_shared(file);
    if (!error || *error != ERROR_LOCK_VIOLATION) return error;
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockRetryMs) > deadline) return error;
    ::Sleep(kLockRetryMs);
  }
}

// Reads the file in chunks on a thread of its own, one chunk ahead of the
// hashing, so that reading and hashing overlap: with reads and hashing taking
// turns, the check ran at about 70% of the speed at which the same SHA-256
// hashes the same bytes from memory (docs/helper-core.md). Two chunk buffers
// alternate; the one handed out stays untouched until the next call.
class ReadAhead {
 public:
  explicit ReadAhead(HANDLE file) : file_(file), reader_([this] { read_chunks(); }) {}
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk (empty at the end of the data), or the read's error code.
  std::variant<std::span<const std::uint8_t>, DWORD> next() {
    std::unique_lock lock(mutex_);
    if (handed_out_) {
      handed_out_->filled = false;  // the caller is done with it
      changed_.notify_all();
    }
    Chunk& chunk = chunks_[next_];
    changed_.wait(lock, [&] { return chunk.filled; });
    if (chunk.error != ERROR_SUCCESS) return chunk.error;
    handed_out_ = &chunk;
    next_ ^= 1;
    return std::span<const std::uint8_t>(chunk.bytes.get(), chunk.size);
  }

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(kImageChunkSize);
    DWORD size = 0;
    DWORD error = ERROR_SUCCESS;
    bool filled = false;
  };

  void read_chunks() {
    for (std::size_t at = 0;; at ^= 1) {
      Chunk& chunk = chunks_[at];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !chunk.filled; });
        if (stopping_) return;
      }
      // Only this thread touches a chunk that is not filled.
      DWORD read = 0;
      const bool ok = ::ReadFile(file_, chunk.bytes.get(), static_cast<DWORD>(kImageChunkSize), &read, nullptr);
      const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
      {
        std::lock_guard lock(mutex_);
        chunk.size = read;
        chunk.error = error;
        chunk.filled = true;
      }
      changed_.notify_all();
      if (error != ERROR_SUCCESS || read == 0) return;
    }
  }

  HANDLE file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Chunk, 2> chunks_;
  std::size_t next_ = 0;
  Chunk* handed_out_ = nullptr;
  bool stopping_ = false;
  std::thread reader_;  // last: starts once everything above exists
};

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

  crypto::Sha256Stream digest;
  {
    ReadAhead chunks(handle);
    for (;;) {
      auto chunk = chunks.next();
      if (auto* error = std::get_if<DWORD>(&chunk)) {
        return Failure{"Failed to calculate SHA256: " + os_error(*error)};
      }
      auto bytes = std::get<std::span<const std::uint8_t>>(chunk);
      if (bytes.empty()) break;
      digest.update(bytes);
    }
  }
  std::string actual = crypto::to_hex(digest.finish());
  if (!digests_match(actual, expected_digest)) {
    return Failure{digest_mismatch_text(actual, expected_digest)};
  }
  return image;
}

}  // namespace trembit::helper::ops
