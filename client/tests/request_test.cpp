#include "request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace trembit::helperctl
