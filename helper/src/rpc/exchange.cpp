#include "rpc/exchange.h"

#include "rpc/json_codec.h"

namespace trembit::helper::rpc {

Expected<HelperRequest, std::string> ScreenPayload(std::string_view payload, std::uint64_t arrived_filetime,
                                                   Dispatcher& dispatcher) {
  auto decoded = DecodeRequest(payload);
  if (!decoded) return Unexpected(EncodeReply(decoded.error()));
  if (auto admitted = dispatcher.Admit(*decoded, arrived_filetime); !admitted) {
    return Unexpected(EncodeReply(admitted.error()));
  }
  return std::move(decoded).value();
}

asio::awaitable<ReplyPlan> ServeAdmitted(HelperRequest request, Dispatcher& dispatcher) {
  const bool stop_requested = request.method == kStopServiceMethod;
  HelperResponse reply = co_await dispatcher.Serve(std::move(request));
  co_return ReplyPlan{EncodeReply(reply), stop_requested && reply.ok};
}

asio::awaitable<ReplyPlan> AnswerPayload(std::string_view payload, std::uint64_t arrived_filetime,
                                         Dispatcher& dispatcher) {
  auto screened = ScreenPayload(payload, arrived_filetime, dispatcher);
  if (!screened) co_return ReplyPlan{std::move(screened).error(), false};
  co_return co_await ServeAdmitted(std::move(screened).value(), dispatcher);
}

}  // namespace trembit::helper::rpc
