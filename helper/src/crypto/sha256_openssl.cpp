// Native backend: OpenSSL's EVP interface.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>

#include "crypto/sha256.h"

namespace trembit::crypto {
namespace {

Unexpected<std::string> Failure(const char* what) {
  return Unexpected(std::string("OpenSSL ") + what + " failed");
}

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

}  // namespace

struct Sha256Stream::State {
  MdContext context;
};

Expected<Sha256Stream> Sha256Stream::Start() {
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return Failure("SHA-256 init");
  return Sha256Stream(std::make_unique<State>(State{std::move(context)}));
}

Sha256Stream::Sha256Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

Expected<void> Sha256Stream::Update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1) return Failure("SHA-256 update");
  return {};
}

Expected<Digest> Sha256Stream::Finish() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return Failure("SHA-256 final");
  }
  return digest;
}

Expected<Digest> Sha256(std::span<const std::uint8_t> data) {
  auto stream = Sha256Stream::Start();
  if (!stream) return Unexpected(std::move(stream).error());
  if (auto updated = stream->Update(data); !updated) return Unexpected(std::move(updated).error());
  return stream->Finish();
}

Expected<Digest> HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  // A null key pointer means "keep the previous key" to OpenSSL, so an empty
  // key is passed as a valid pointer with length 0.
  static constexpr std::uint8_t kNoKey = 0;
  const std::uint8_t* key_bytes = key.empty() ? &kNoKey : key.data();
  Digest digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), message.data(), message.size(), digest.data(),
           &length) == nullptr ||
      length != digest.size()) {
    return Failure("HMAC-SHA256");
  }
  return digest;
}

}  // namespace trembit::crypto
