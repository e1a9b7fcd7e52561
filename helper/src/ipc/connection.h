#pragma once
// One connection task: reads one request frame, has it answered, writes one
// reply frame and closes the pipe instance. The instance is released only
// when the task ends, so a reply write is never cut short by the close.
#include <asio/awaitable.hpp>
#include <asio/windows/stream_handle.hpp>

#include <functional>
#include <memory>
#include <string_view>

#include "rpc/exchange.h"

namespace trembit::helper::ipc {

struct ConnectionHooks {
  // Decodes, handles and encodes one request payload (already checked to be UTF-8).
  std::function<asio::awaitable<rpc::ReplyPlan>(std::string_view payload)> answer;
  // Raised after a reply that asks for the service to stop has been written completely.
  std::function<void()> raise_stop;
};

// The hooks are shared: a connection may outlive the listener that accepted it.
asio::awaitable<void> serve_connection(asio::windows::stream_handle pipe,
                                       std::shared_ptr<const ConnectionHooks> hooks);

}  // namespace trembit::helper::ipc
