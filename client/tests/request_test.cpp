#include "request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "ipc/frame.h"
#include "rpc/protocol_vectors.h"

namespace trembit::helperctl {
namespace {

// Expected signatures computed independently (Python's hmac module).
TEST(RequestTest, SignsTimestampVersionMethodAndBody) {
  const std::vector<std::uint8_t> key{0x00, 0x11, 0x22, 0x33};
  RequestFields ping{.id = "id-1", .method = "helper.ping", .body = "", .timestamp = 1700000000};
  EXPECT_EQ(Signature(key, ping).value(), "66be56bbbabced9f442d0730d3ce624abf0350d7666295a2ca688f55fdf36f3e");

  RequestFields start{
      .id = "x", .method = "core.start", .body = StartBody(R"(C:\x\core.exe)", "a b", std::nullopt), .timestamp = 42};
  EXPECT_EQ(start.body, R"({"path":"C:\\x\\core.exe","arg":"a b","home_dir":null})");
  EXPECT_EQ(Signature({}, start).value(), "7ed85f47636085b086c6ec8e7a8623303243290ef88a8f429cc2e6b04e1756fc");
}

TEST(RequestTest, RequestJsonHasTheEnvelopeInOrder) {
  const std::vector<std::uint8_t> key{0x00, 0x11, 0x22, 0x33};
  const std::string json =
      RequestJson({.id = "id-1", .method = "helper.ping", .body = "", .timestamp = 1700000000}, key).value();
  EXPECT_EQ(json, R"({"version":1,"id":"id-1","method":"helper.ping","body":"","auth":{"timestamp":1700000000,)"
                  R"("signature":"66be56bbbabced9f442d0730d3ce624abf0350d7666295a2ca688f55fdf36f3e"}})");
}

TEST(RequestTest, BodiesCarryTheirMembers) {
  EXPECT_EQ(StartBody("p", "a", std::string("C:\\home")), R"({"path":"p","arg":"a","home_dir":"C:\\home"})");
  EXPECT_EQ(PriorityBody("core.exe", true), R"({"process_name":"core.exe","enable":true})");
  EXPECT_EQ(PriorityBody("core.exe", false), R"({"process_name":"core.exe","enable":false})");
}

// helperctl builds every signing case of the protocol's vectors byte for
// byte: the body from the parameters, the signature, the payload and the
// frame's length prefix.
TEST(RequestTest, BuildsEveryRequestOfTheProtocolVectors) {
  using nlohmann::json;
  const json& cases = helper::rpc::testing::ProtocolVectors().at("signing");
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string method = c.at("method").get<std::string>();
    std::string body = c.at("body").get<std::string>();
    if (c.contains("params")) {
      const json& params = c.at("params");
      if (method == "core.start") {
        const json& home = params.at("home_dir");
        body = StartBody(params.at("path").get<std::string>(), params.at("arg").get<std::string>(),
                         home.is_null() ? std::nullopt : std::optional(home.get<std::string>()));
      } else {
        body = PriorityBody(params.at("process_name").get<std::string>(), params.at("enable").get<bool>());
      }
      EXPECT_EQ(body, c.at("body").get<std::string>());
    }
    const RequestFields fields{.id = c.at("id").get<std::string>(),
                               .method = method,
                               .body = body,
                               .timestamp = c.at("timestamp").get<std::uint64_t>(),
                               .version = c.at("version").get<std::uint32_t>()};
    const auto key = helper::DecodeHex(c.at("key").get<std::string>()).value();
    EXPECT_EQ(Signature(key, fields).value(), c.at("signature").get<std::string>());
    const std::string payload = RequestJson(fields, key).value();
    EXPECT_EQ(payload, c.at("payload").get<std::string>());
    EXPECT_EQ(helper::ToHex(helper::ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()))),
              c.at("length_prefix").get<std::string>());
  }
}

}  // namespace
}  // namespace trembit::helperctl
