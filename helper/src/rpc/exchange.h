#pragma once
// What a connection does with the one payload it received (already checked
// to be UTF-8): decode it, have the dispatcher answer it, encode the reply.
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "rpc/dispatcher.h"

namespace trembit::helper::rpc {

struct ReplyPlan {
  std::string payload;        // the encoded reply, to be framed and written
  bool stop_service = false;  // raise the service stop signal once the reply is fully written
};

// An undecodable payload gets the INVALID_REQUEST reply and no stop. The stop
// is planned only for a "helper.stop_service" request whose reply is ok.
// `payload` must stay alive until the returned awaitable completes.
asio::awaitable<ReplyPlan> AnswerPayload(std::string_view payload, Dispatcher& dispatcher);

}  // namespace trembit::helper::rpc
