/*
 * Turns one payload into an encoded reply and decides whether a service stop follows it.
 */
#include "rpc/exchange.h"

#include "rpc/json_codec.h"

namespace trembit::helper::rpc {

asio::awaitable<ReplyPlan> AnswerPayload(std::string_view payload, Dispatcher& dispatcher) {
  auto decoded = DecodeRequest(payload);
  if (!decoded) co_return ReplyPlan{EncodeReply(decoded.error()), false};

  auto& request = decoded.value();
  // Taken before the request is moved into Handle, after which its method can no longer be relied
  // on.
  const bool stop_requested = request.method == kStopServiceMethod;
  HelperResponse reply = co_await dispatcher.Handle(std::move(request));
  co_return ReplyPlan{EncodeReply(reply), stop_requested && reply.ok};
}

}  // namespace trembit::helper::rpc
