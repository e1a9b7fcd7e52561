#include "ipc/connection.h"

#include <windows.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <array>
#include <exception>
#include <optional>
#include <string>

#include "ipc/frame.h"
#include "ipc/os_error.h"
#include "ipc/utf8_check.h"
#include "service/hub/activity_log.h"

namespace trembit::helper::ipc {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A client that closed its end shows up as end-of-file or as one of the
// pipe's own "gone" codes, depending on when it left.
bool is_end_of_stream(const std::error_code& error) {
  if (error == asio::error::eof) return true;
  if (error.category() != std::system_category() && error.category() != asio::error::get_system_category()) {
    return false;
  }
  switch (error.value()) {
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_HANDLE_EOF:
      return true;
    default:
      return false;
  }
}

// The one exchange of a connection. Returns the connection error to log, or
// nothing when the exchange finished or the client left before a full length.
asio::awaitable<std::optional<std::string>> exchange_once(asio::windows::stream_handle& pipe,
                                                          const ConnectionHooks& hooks) {
  LengthPrefix prefix{};
  auto [prefix_error, prefix_read] = co_await asio::async_read(pipe, asio::buffer(prefix), kTuple);
  if (prefix_error) {
    if (is_end_of_stream(prefix_error)) co_return std::nullopt;
    co_return describe_error(prefix_error);
  }

  const std::uint32_t length = decode_length(prefix);
  if (auto too_large = oversize_error(length)) co_return too_large;

  std::string payload(length, '\0');
  auto [payload_error, payload_read] = co_await asio::async_read(pipe, asio::buffer(payload), kTuple);
  if (payload_error) {
    if (is_end_of_stream(payload_error)) co_return std::string("early eof");
    co_return describe_error(payload_error);
  }
  if (auto not_utf8 = utf8_error(payload)) co_return not_utf8;

  const rpc::ReplyPlan reply = co_await hooks.answer(payload);
  if (auto too_large = oversize_error(reply.payload.size())) co_return too_large;

  const LengthPrefix reply_prefix = encode_length(static_cast<std::uint32_t>(reply.payload.size()));
  auto [prefix_write_error, prefix_written] =
      co_await asio::async_write(pipe, asio::buffer(reply_prefix), kTuple);
  if (prefix_write_error) co_return describe_error(prefix_write_error);
  auto [payload_write_error, payload_written] =
      co_await asio::async_write(pipe, asio::buffer(reply.payload), kTuple);
  if (payload_write_error) co_return describe_error(payload_write_error);

  if (reply.stop_service) hooks.raise_stop();
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> serve_connection(asio::windows::stream_handle pipe,
                                       std::shared_ptr<const ConnectionHooks> hooks) {
  std::optional<std::string> error;
  try {
    error = co_await exchange_once(pipe, *hooks);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) log_activity("IPC connection error: " + *error);
  // The instance closes with `pipe` here, after any write has completed.
}

}  // namespace trembit::helper::ipc
