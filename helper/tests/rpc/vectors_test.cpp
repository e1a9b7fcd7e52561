// The helper against the protocol's test vectors: the signed text and the
// signature of every signing case, what the decoder makes of its payload and
// that admission takes it, and the exact reply to every request of the
// replies section. The expected values are literal data written for client
// writers, not computed by the code under test.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "rpc/admission.h"
#include "rpc/exchange.h"
#include "rpc/json_codec.h"
#include "rpc/protocol_vectors.h"
#include "rpc/recording_operations.h"
#include "rpc/signed_text.h"
#include "rpc/signing.h"

namespace trembit::helper::rpc {
namespace {

using nlohmann::json;
using testing::ProtocolVectors;
using testing::RecordingOperations;
using testing::TicksAt;
using Key = std::vector<std::uint8_t>;

// The last second since 1970 that FILETIME ticks can express.
constexpr std::uint64_t kLastFiletimeSecond = (~std::uint64_t{0} - testing::kUnixEpochTicks) / 10000000;

Key KeyOf(const json& hex) {
  return DecodeHex(hex.get<std::string>()).value();
}

TEST(ProtocolVectors, SigningCasesAreWhatTheHelperSignsDecodesAndAdmits) {
  const json& cases = ProtocolVectors().at("signing");
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto timestamp = c.at("timestamp").get<std::uint64_t>();
    const auto version = c.at("version").get<std::uint32_t>();
    const auto method = c.at("method").get<std::string>();
    const auto body = c.at("body").get<std::string>();
    const std::string text = SignedText(timestamp, version, method, body);
    EXPECT_EQ(text, c.at("signed_text").get<std::string>());
    EXPECT_EQ(ToHex(crypto::HmacSha256(KeyOf(c.at("key")), crypto::BytesOf(text)).value()),
              c.at("signature").get<std::string>());

    auto decoded = DecodeRequest(c.at("payload").get<std::string>());
    ASSERT_TRUE(decoded) << decoded.error().error->message;
    const HelperRequest& request = *decoded;
    EXPECT_EQ(request.version, version);
    EXPECT_EQ(request.id, c.at("id").get<std::string>());
    EXPECT_EQ(request.method, method);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.auth.timestamp, timestamp);
    EXPECT_EQ(request.auth.signature, c.at("signature").get<std::string>());

    // Signed now, with this key: admitted (a version other than 1 is refused
    // before its signature is looked at). No FILETIME clock reaches the
    // largest timestamps, so those cases show the signing only.
    if (timestamp > kLastFiletimeSecond) continue;
    ActivityLog log;
    const Key key = KeyOf(c.at("key"));
    AdmissionSources sources{[&] { return std::optional<Key>(key); }};
    const auto admitted = Admit(request, TicksAt(timestamp), sources, log);
    if (version == 1) {
      EXPECT_TRUE(admitted) << admitted.error().error->code;
    } else {
      ASSERT_FALSE(admitted);
      EXPECT_EQ(admitted.error().error->code, "UNSUPPORTED_VERSION");
    }
  }
}

// The calls a reply case expects, as the recording fake writes them down.
void ExpectCalls(const json& expected, const RecordingOperations& operations) {
  std::vector<std::string> names;
  for (const json& call : expected) names.push_back(call.is_string() ? call.get<std::string>() : call.begin().key());
  EXPECT_EQ(operations.calls, names);
  for (const json& call : expected) {
    if (call.is_string()) continue;
    const json& params = call.begin().value();
    if (call.contains("start_core")) {
      ASSERT_TRUE(operations.started.has_value());
      EXPECT_EQ(operations.started->path, params.at("path").get<std::string>());
      EXPECT_EQ(operations.started->arg, params.at("arg").get<std::string>());
      const json& home = params.at("home_dir");
      EXPECT_EQ(operations.started->home_dir, home.is_null() ? std::nullopt : std::optional(home.get<std::string>()));
    } else {
      ASSERT_TRUE(operations.priority.has_value());
      EXPECT_EQ(operations.priority->process_name, params.at("process_name").get<std::string>());
      EXPECT_EQ(operations.priority->enable, params.at("enable").get<bool>());
    }
  }
}

TEST(ProtocolVectors, EveryRequestGetsItsExactReply) {
  const json& helper = ProtocolVectors().at("helper");
  const json& cases = ProtocolVectors().at("replies");
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const json& key_hex = c.contains("key") ? c.at("key") : helper.at("key");
    std::optional<Key> key = key_hex.is_null() ? std::nullopt : std::optional(KeyOf(key_hex));
    const auto now = helper.at("now").get<std::uint64_t>();
    ActivityLog log;
    for (const json& line : c.contains("log") ? c.at("log") : helper.at("log")) log.Append(line.get<std::string>());
    RecordingOperations operations;
    if (c.contains("operation_fails_with"))
      operations.outcome = Unexpected(c.at("operation_fails_with").get<std::string>());

    asio::io_context io;
    asio::thread_pool pool{1};
    Dispatcher dispatcher{helper.at("core_digest").get<std::string>(), operations, pool.get_executor(),
                          AdmissionSources{[&] { return key; }}, log};
    const std::string payload = c.at("request").get<std::string>();
    // The frame arrived at the helper's `now`: the window is measured from there.
    auto plan = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<ReplyPlan> { co_return co_await AnswerPayload(payload, TicksAt(now), dispatcher); },
        asio::use_future);
    io.run();
    pool.join();
    EXPECT_EQ(plan.get().payload, c.at("reply").get<std::string>());
    ExpectCalls(c.contains("calls") ? c.at("calls") : json::array(), operations);
  }
}

}  // namespace
}  // namespace trembit::helper::rpc
