#pragma once
// The helper protocol's records: what a client sends (HelperRequest with its
// HelperAuth, and the body records StartParams and PriorityParams) and what
// the helper answers (HelperResponse with an optional HelperError).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trembit::helper::rpc {

struct HelperAuth {
  std::uint64_t timestamp = 0;  // seconds since 1970-01-01 UTC
  std::string signature;        // HMAC-SHA256 in hexadecimal
};

struct HelperRequest {
  std::uint32_t version = 0;
  std::string id;
  std::string method;
  std::string body;  // JSON text carried as a string; absent = ""
  HelperAuth auth;
};

struct StartParams {
  std::string path;
  std::string arg;
  std::optional<std::string> home_dir;
};

struct PriorityParams {
  std::string process_name;
  bool enable = false;
};

struct HelperError {
  std::string code;
  std::string message;
};

// A reply's data: absent or JSON null (both encode as null), a string, or an
// array of strings.
struct JsonNull {
  bool operator==(const JsonNull&) const = default;
};
using ResponseData = std::variant<JsonNull, std::string, std::vector<std::string>>;

struct HelperResponse {
  std::uint32_t version = 1;
  std::string id;
  bool ok = false;
  std::optional<ResponseData> data;
  std::optional<HelperError> error;
};

}  // namespace trembit::helper::rpc
