#include "rpc/exchange.h"

#include "rpc/json_codec.h"

namespace trembit::helper::rpc {

asio::awaitable<ReplyPlan> answer_payload(std::string_view payload, Dispatcher& dispatcher) {
  auto decoded = decode_request(payload);
  if (!decoded) co_return ReplyPlan{encode_reply(decoded.error()), false};

  auto& request = decoded.value();
  const bool stop_requested = request.method == kStopServiceMethod;
  HelperResponse reply = co_await dispatcher.handle(std::move(request));
  co_return ReplyPlan{encode_reply(reply), stop_requested && reply.ok};
}

}  // namespace trembit::helper::rpc
