#pragma once
// The authentication key slot: nothing, or the bytes of the shared HMAC key.
// The configuration fills it at start-up; admission copies it out for every
// request. The mutex is held only for the copy or the store.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace trembit::helper {

class AuthKeySlot {
 public:
  void Store(std::vector<std::uint8_t> key);
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> Copy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::uint8_t>> key_;
};

// The process-wide slot, created empty on first use.
AuthKeySlot& GetAuthKeySlot();

}  // namespace trembit::helper
