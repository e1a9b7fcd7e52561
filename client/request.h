#pragma once
// Building signed helper requests. The signature is HMAC-SHA256 with the
// shared key over the signed text (rpc/signed_text.h), in lowercase hex.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trembit/expected.h"

namespace trembit::helperctl {

struct RequestFields {
  std::string id;
  std::string method;
  std::string body;  // JSON text carried as a string
  std::uint64_t timestamp = 0;
  std::uint32_t version = 1;
};

// Both fail only when the platform's HMAC provider does (crypto/sha256.h).
Expected<std::string> Signature(std::span<const std::uint8_t> key, const RequestFields& fields);

// Compact JSON: {"version":..,"id":..,"method":..,"body":..,"auth":{"timestamp":..,"signature":..}}
Expected<std::string> RequestJson(const RequestFields& fields, std::span<const std::uint8_t> key);

// Bodies of the parameterised methods.
std::string StartBody(std::string_view path, std::string_view arg, const std::optional<std::string>& home_dir);
std::string PriorityBody(std::string_view process_name, bool enable);

}  // namespace trembit::helperctl
