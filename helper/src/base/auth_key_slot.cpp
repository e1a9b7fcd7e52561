/*
 * Hands the key over by value under one mutex, so a caller's copy stays intact when Store replaces
 * the key.
 */
#include "base/auth_key_slot.h"

namespace trembit::helper {

void AuthKeySlot::Store(std::vector<std::uint8_t> key) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
}

std::optional<std::vector<std::uint8_t>> AuthKeySlot::Copy() const {
  std::lock_guard lock(mutex_);
  return key_;
}

AuthKeySlot& GetAuthKeySlot() {
  static AuthKeySlot slot;
  return slot;
}

}  // namespace trembit::helper
