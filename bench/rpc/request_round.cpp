#include "rpc/request_round.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/hex.h"
#include "crypto/sha256.h"
#include "rpc/admission.h"
#include "rpc/exchange.h"

namespace trembit::bench {
namespace {

const std::vector<std::uint8_t> kKey{0x6b, 0x65, 0x79, 0x20, 0x66, 0x6f, 0x72, 0x20,
                                     0x62, 0x65, 0x6e, 0x63, 0x68, 0x69, 0x6e, 0x67};
const std::string kDigest(64, 'a');

}  // namespace

class RequestRound::NoCoreOperations : public helper::rpc::CoreOperations {
 public:
  helper::Expected<void> start_core(const helper::rpc::StartParams&) override { return not_available(); }
  helper::Expected<void> stop_core() override { return not_available(); }
  helper::Expected<void> set_priority(const helper::rpc::PriorityParams&) override { return not_available(); }

 private:
  static helper::Expected<void> not_available() { return helper::Unexpected("not available"); }
};

RequestRound::RequestRound()
    : operations_(std::make_unique<NoCoreOperations>()),
      dispatcher_(kDigest, *operations_, io_.get_executor(),
                  helper::rpc::AdmissionSources{[this] { return key_slot_.copy(); }, helper::rpc::system_filetime_now},
                  log_) {
  key_slot_.store(kKey);
  refresh_payload();
}

void RequestRound::refresh_payload() {
  auto now = helper::rpc::unix_seconds_from_filetime(helper::rpc::system_filetime_now());
  std::string text = std::to_string(now) + ":1:helper.ping:";
  std::string signature = helper::to_hex(crypto::hmac_sha256(kKey, crypto::bytes_of(text)));
  payload_ = R"({"version":1,"id":"bench-1","method":"helper.ping","auth":{"timestamp":)" + std::to_string(now) +
             R"(,"signature":")" + signature + "\"}}";
}

std::string RequestRound::run(long count) {
  std::string reply;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        for (long i = 0; i < count; ++i) {
          auto plan = co_await helper::rpc::answer_payload(payload_, dispatcher_);
          reply = std::move(plan.payload);
        }
      },
      asio::detached);
  io_.restart();
  io_.run();
  return reply;
}

bool RequestRound::reply_is_success(const std::string& reply) const {
  return reply == R"({"version":1,"id":"bench-1","ok":true,"data":")" + kDigest + R"(","error":null})";
}

}  // namespace trembit::bench
