// Windows backend: the BCrypt primitives. One algorithm provider for plain
// SHA-256 and one for HMAC-SHA256 are opened on first use and kept for the
// life of the process; each hash object lives in an owner for one computation.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "trembit/win/owners.h"

namespace trembit::crypto {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw std::runtime_error(std::string(what) + " failed with status " + code);
}

// An algorithm provider opened for SHA-256 with `flags` (BCRYPT_ALG_HANDLE_HMAC_FLAG for HMAC).
win::UniqueBcryptAlgorithm OpenProvider(ULONG flags) {
  win::UniqueBcryptAlgorithm provider;
  NTSTATUS status = BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, flags);
  if (!Succeeded(status)) Fail("BCryptOpenAlgorithmProvider", status);
  return provider;
}

const win::UniqueBcryptAlgorithm& Sha256Provider() {
  static const win::UniqueBcryptAlgorithm provider = OpenProvider(0);
  return provider;
}

const win::UniqueBcryptAlgorithm& HmacProvider() {
  static const win::UniqueBcryptAlgorithm provider = OpenProvider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

// One BCrypt hash object; the provider allocates its working memory.
class HashObject {
 public:
  HashObject(const win::UniqueBcryptAlgorithm& provider, std::span<const std::uint8_t> secret) {
    // BCrypt reads the secret only; its signature lacks const.
    auto* secret_bytes = const_cast<PUCHAR>(secret.empty() ? nullptr : secret.data());
    NTSTATUS status =
        BCryptCreateHash(provider.get(), handle_.put(), nullptr, 0, secret_bytes, static_cast<ULONG>(secret.size()), 0);
    if (!Succeeded(status)) Fail("BCryptCreateHash", status);
  }

  void Update(std::span<const std::uint8_t> data) {
    // BCryptHashData takes a ULONG length; feed very large spans in pieces.
    constexpr std::size_t kMaxPiece = 1u << 30;
    while (!data.empty()) {
      std::size_t piece = data.size() < kMaxPiece ? data.size() : kMaxPiece;
      NTSTATUS status = BCryptHashData(handle_.get(), const_cast<PUCHAR>(data.data()), static_cast<ULONG>(piece), 0);
      if (!Succeeded(status)) Fail("BCryptHashData", status);
      data = data.subspan(piece);
    }
  }

  Digest Finish() {
    Digest digest{};
    NTSTATUS status = BCryptFinishHash(handle_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!Succeeded(status)) Fail("BCryptFinishHash", status);
    return digest;
  }

 private:
  win::UniqueBcryptHash handle_;
};

}  // namespace

struct Sha256Stream::State {
  HashObject hash{Sha256Provider(), {}};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::Update(std::span<const std::uint8_t> data) {
  state_->hash.Update(data);
}

Digest Sha256Stream::Finish() {
  return state_->hash.Finish();
}

Digest Sha256(std::span<const std::uint8_t> data) {
  HashObject hash(Sha256Provider(), {});
  hash.Update(data);
  return hash.Finish();
}

Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  HashObject hash(HmacProvider(), key);
  hash.Update(message);
  return hash.Finish();
}

}  // namespace trembit::crypto
