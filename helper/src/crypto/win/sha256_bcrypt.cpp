// Windows backend: the BCrypt primitives. One algorithm provider for plain
// SHA-256 and one for HMAC-SHA256 are opened on first use and kept for the
// life of the process; each hash object lives in an owner for one computation.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "crypto/sha256.h"
#include "trembit/win/owners.h"

namespace trembit::crypto {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// "<call> failed with status 0x<NTSTATUS>"
Unexpected<std::string> Failure(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return Unexpected(std::string(call) + " failed with status " + code);
}

// An algorithm provider for SHA-256 with `flags` (BCRYPT_ALG_HANDLE_HMAC_FLAG
// for HMAC), opened by the first call that needs it. An open that fails is
// tried again by the next call.
class Provider {
 public:
  explicit Provider(ULONG flags) : flags_(flags) {}

  Expected<BCRYPT_ALG_HANDLE> Get() {
    std::lock_guard lock(mutex_);
    if (!handle_) {
      win::UniqueBcryptAlgorithm opened;
      NTSTATUS status = BCryptOpenAlgorithmProvider(opened.put(), BCRYPT_SHA256_ALGORITHM, nullptr, flags_);
      if (!Succeeded(status)) return Failure("BCryptOpenAlgorithmProvider", status);
      handle_ = std::move(opened);
    }
    return handle_.get();
  }

 private:
  const ULONG flags_;
  std::mutex mutex_;
  win::UniqueBcryptAlgorithm handle_;
};

Provider& Sha256Provider() {
  static Provider provider(0);
  return provider;
}

Provider& HmacProvider() {
  static Provider provider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

// One BCrypt hash object; the provider allocates its working memory.
class HashObject {
 public:
  static Expected<HashObject> Create(Provider& provider, std::span<const std::uint8_t> secret) {
    auto algorithm = provider.Get();
    if (!algorithm) return Unexpected(std::move(algorithm).error());
    // BCrypt reads the secret only; its signature lacks const.
    auto* secret_bytes = const_cast<PUCHAR>(secret.empty() ? nullptr : secret.data());
    HashObject hash;
    NTSTATUS status = BCryptCreateHash(*algorithm, hash.handle_.put(), nullptr, 0, secret_bytes,
                                       static_cast<ULONG>(secret.size()), 0);
    if (!Succeeded(status)) return Failure("BCryptCreateHash", status);
    return hash;
  }

  Expected<void> Update(std::span<const std::uint8_t> data) {
    // BCryptHashData takes a ULONG length; feed very large spans in pieces.
    constexpr std::size_t kMaxPiece = 1u << 30;
    while (!data.empty()) {
      std::size_t piece = data.size() < kMaxPiece ? data.size() : kMaxPiece;
      NTSTATUS status = BCryptHashData(handle_.get(), const_cast<PUCHAR>(data.data()), static_cast<ULONG>(piece), 0);
      if (!Succeeded(status)) return Failure("BCryptHashData", status);
      data = data.subspan(piece);
    }
    return {};
  }

  Expected<Digest> Finish() {
    Digest digest{};
    NTSTATUS status = BCryptFinishHash(handle_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!Succeeded(status)) return Failure("BCryptFinishHash", status);
    return digest;
  }

 private:
  HashObject() = default;
  win::UniqueBcryptHash handle_;
};

Expected<Digest> HashOnce(Provider& provider, std::span<const std::uint8_t> secret,
                          std::span<const std::uint8_t> data) {
  auto hash = HashObject::Create(provider, secret);
  if (!hash) return Unexpected(std::move(hash).error());
  if (auto updated = hash->Update(data); !updated) return Unexpected(std::move(updated).error());
  return hash->Finish();
}

}  // namespace

struct Sha256Stream::State {
  HashObject hash;
};

Expected<Sha256Stream> Sha256Stream::Start() {
  auto hash = HashObject::Create(Sha256Provider(), {});
  if (!hash) return Unexpected(std::move(hash).error());
  return Sha256Stream(std::make_unique<State>(State{std::move(*hash)}));
}

Sha256Stream::Sha256Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

Expected<void> Sha256Stream::Update(std::span<const std::uint8_t> data) {
  return state_->hash.Update(data);
}

Expected<Digest> Sha256Stream::Finish() {
  return state_->hash.Finish();
}

Expected<Digest> Sha256(std::span<const std::uint8_t> data) {
  return HashOnce(Sha256Provider(), {}, data);
}

Expected<Digest> HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  return HashOnce(HmacProvider(), key, message);
}

}  // namespace trembit::crypto
