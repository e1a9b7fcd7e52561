#include "rpc/request_round.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>

#include "base/frame_limit.h"
#include "rpc/admission.h"
#include "rpc/exchange.h"
#include "rpc/signing.h"

namespace trembit::bench {
namespace {

const std::vector<std::uint8_t> kKey{0x6b, 0x65, 0x79, 0x20, 0x66, 0x6f, 0x72, 0x20,
                                     0x62, 0x65, 0x6e, 0x63, 0x68, 0x69, 0x6e, 0x67};
const std::string kDigest(64, 'a');

}  // namespace

RequestRound::RequestRound()
    : dispatcher_(kDigest, operations_, io_.get_executor(),
                  helper::rpc::AdmissionSources{[this] { return key_slot_.Copy(); }}, log_) {
  // "helper.ping" reaches no operation; should another method come here, it fails.
  operations_.outcome = Unexpected("not available");
  key_slot_.Store(kKey);
  RefreshPayload();
}

void RequestRound::RefreshPayload() {
  auto now = helper::rpc::UnixSecondsFromFiletime(helper::rpc::SystemFiletimeNow());
  const std::string signature = helper::rpc::testing::Sign(kKey, now, "helper.ping", "");
  payload_ = R"({"version":1,"id":"bench-1","method":"helper.ping","auth":{"timestamp":)" + std::to_string(now) +
             R"(,"signature":")" + signature + "\"}}";
}

std::string RequestRound::Run(long count) {
  std::string reply;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        for (long i = 0; i < count; ++i) {
          auto plan = co_await helper::rpc::AnswerPayload(payload_, helper::rpc::SystemFiletimeNow(), dispatcher_);
          reply = std::move(plan.payload);
        }
      },
      asio::detached);
  io_.restart();
  io_.run();
  return reply;
}

double RequestRound::SignedFrameScreeningMsPerMiB(int rounds) {
  const auto now = helper::rpc::UnixSecondsFromFiletime(helper::rpc::SystemFiletimeNow());
  const std::string body(helper::kFrameLimit - 300, 'b');
  const std::string signature = helper::rpc::testing::Sign(kKey, now, "helper.ping", body);
  const std::string payload = R"({"version":1,"id":"bench-big","method":"helper.ping","body":")" + body +
                              R"(","auth":{"timestamp":)" + std::to_string(now) + R"(,"signature":")" + signature +
                              "\"}}";
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!helper::rpc::ScreenPayload(payload, helper::rpc::SystemFiletimeNow(), dispatcher_)) return -1;
  }
  const std::chrono::duration<double, std::milli> taken = Clock::now() - start;
  return taken.count() / (rounds * static_cast<double>(payload.size()) / (1 << 20));
}

bool RequestRound::ReplyIsSuccess(const std::string& reply) const {
  return reply == R"({"version":1,"id":"bench-1","ok":true,"data":")" + kDigest + R"(","error":null})";
}

}  // namespace trembit::bench
