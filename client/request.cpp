#include "request.h"

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "rpc/signed_text.h"

namespace trembit::helperctl {

using nlohmann::ordered_json;

Expected<std::string> Signature(std::span<const std::uint8_t> key, const RequestFields& fields) {
  const std::string text = helper::rpc::SignedText(fields.timestamp, fields.version, fields.method, fields.body);
  auto mac = crypto::HmacSha256(key, crypto::BytesOf(text));
  if (!mac) return Unexpected(std::move(mac).error());
  return helper::ToHex(*mac);
}

Expected<std::string> RequestJson(const RequestFields& fields, std::span<const std::uint8_t> key) {
  auto signature = Signature(key, fields);
  if (!signature) return signature;
  ordered_json request;
  request["version"] = fields.version;
  request["id"] = fields.id;
  request["method"] = fields.method;
  request["body"] = fields.body;
  request["auth"] = ordered_json{{"timestamp", fields.timestamp}, {"signature", *signature}};
  return request.dump();
}

std::string StartBody(std::string_view path, std::string_view arg, const std::optional<std::string>& home_dir) {
  ordered_json body;
  body["path"] = path;
  body["arg"] = arg;
  body["home_dir"] = home_dir ? ordered_json(*home_dir) : ordered_json(nullptr);
  return body.dump();
}

std::string PriorityBody(std::string_view process_name, bool enable) {
  return ordered_json{{"process_name", process_name}, {"enable", enable}}.dump();
}

}  // namespace trembit::helperctl
