#include "request.h"

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "crypto/sha256.h"

namespace trembit::helperctl {

using nlohmann::ordered_json;

std::string signed_text(std::uint64_t timestamp, std::uint32_t version, std::string_view method,
                        std::string_view body) {
  std::string text = std::to_string(timestamp);
  text += ':';
  text += std::to_string(version);
  text += ':';
  text += method;
  text += ':';
  text += body;
  return text;
}

std::string signature(std::span<const std::uint8_t> key, const RequestFields& fields) {
  const std::string text = signed_text(fields.timestamp, fields.version, fields.method, fields.body);
  return helper::to_hex(crypto::hmac_sha256(key, crypto::bytes_of(text)));
}

std::string request_json(const RequestFields& fields, std::span<const std::uint8_t> key) {
  ordered_json request;
  request["version"] = fields.version;
  request["id"] = fields.id;
  request["method"] = fields.method;
  request["body"] = fields.body;
  request["auth"] = ordered_json{{"timestamp", fields.timestamp}, {"signature", signature(key, fields)}};
  return request.dump();
}

std::string start_body(std::string_view path, std::string_view arg, const std::optional<std::string>& home_dir) {
  ordered_json body;
  body["path"] = path;
  body["arg"] = arg;
  body["home_dir"] = home_dir ? ordered_json(*home_dir) : ordered_json(nullptr);
  return body.dump();
}

std::string priority_body(std::string_view process_name, bool enable) {
  return ordered_json{{"process_name", process_name}, {"enable", enable}}.dump();
}

}  // namespace trembit::helperctl
