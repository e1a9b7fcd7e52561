#include "ipc/win/connection.h"

#include <windows.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/activity_log.h"
#include "base/line_throttle.h"
#include "base/utf8_check.h"
#include "ipc/frame.h"
#include "ipc/request_budget.h"
#include "ipc/win/deadline_sweeper.h"
#include "ipc/win/io_error.h"
#include "trembit/expected.h"

namespace trembit::helper::ipc {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr char kRequestTimeout[] = "timed out waiting for the request";
constexpr char kReplyTimeout[] = "timed out writing the reply";
// A reply up to the pipe's buffer size is written in one piece.
constexpr std::size_t kSingleWriteLimit = 65536;
constexpr char kOverBudget[] = "request byte budget of 64 MiB exhausted";
static_assert(kRequestByteBudget == std::size_t{64} << 20, "kOverBudget names the budget");

// Cuts for the budget come in floods when it is exhausted: one line a second.
LineThrottle& OverBudgetLines() {
  static LineThrottle throttle;
  return throttle;
}

// A client that closed its end shows up as end-of-file or as one of the
// pipe's own "gone" codes, depending on when it left.
bool IsEndOfStream(const std::error_code& error) {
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

// Reads one request frame. Fails with the connection error to log; succeeds
// when the frame is complete (`reader.complete()`) or the client left before
// a full length prefix.
asio::awaitable<Expected<void>> ReadRequest(asio::windows::stream_handle& pipe, FrameReader& reader,
                                            const ConnectionDeadline& deadline) {
  while (!reader.Complete()) {
    const std::span<char> space = reader.NextBuffer();
    if (reader.OverBudget()) co_return Unexpected(kOverBudget);
    auto [error, count] = co_await pipe.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
    if (deadline.Expired()) co_return Unexpected(kRequestTimeout);
    if (error) {
      if (IsEndOfStream(error)) co_return reader.CheckEndOfStream();
      co_return Unexpected(DescribeError(error));
    }
    if (auto committed = reader.Commit(count); !committed) co_return committed;
  }
  co_return Expected<void>();
}

// Writes the length prefix and the payload, each completely. A reply that
// fits the pipe's buffer goes in one write, prefix copied in front of it:
// under Wine each write is a round trip to the wineserver, far dearer than
// copying a small reply. A larger one is written from the encoder's buffer.
asio::awaitable<Expected<void>> WriteReply(asio::windows::stream_handle& pipe, const std::string& payload,
                                           const ConnectionDeadline& deadline) {
  const LengthPrefix prefix = EncodeLength(static_cast<std::uint32_t>(payload.size()));
  std::string small_frame;
  std::vector<asio::const_buffer> parts;
  if (payload.size() + prefix.size() <= kSingleWriteLimit) {
    small_frame.reserve(prefix.size() + payload.size());
    small_frame.append(prefix.begin(), prefix.end()).append(payload);
    parts.push_back(asio::buffer(small_frame));
  } else {
    parts = {asio::buffer(prefix), asio::buffer(payload)};
  }
  for (const asio::const_buffer part : parts) {
    auto [error, written] = co_await asio::async_write(pipe, part, kTuple);
    if (deadline.Expired()) co_return Unexpected(kReplyTimeout);
    if (error) co_return Unexpected(DescribeError(error));
  }
  co_return Expected<void>();
}

// The one exchange of a connection. Fails with the connection error to log;
// succeeds when the exchange finished or the client left before a full length.
asio::awaitable<Expected<void>> ExchangeOnce(asio::windows::stream_handle& pipe, ConnectionDeadline& deadline,
                                             const ConnectionHooks& hooks,
                                             std::chrono::steady_clock::time_point connected_at) {
  BudgetLease lease(GetRequestBudget());
  FrameReader reader(lease);
  deadline.Arm(connected_at + hooks.request_deadline);
  const Expected<void> received = co_await ReadRequest(pipe, reader, deadline);
  if (!received) co_return received;
  deadline.Disarm();
  if (!reader.Complete()) co_return Expected<void>();
  if (auto utf8 = CheckUtf8(reader.Payload()); !utf8) co_return utf8;

  const rpc::ReplyPlan reply = co_await hooks.answer(reader.Payload());
  // The request is answered: its storage goes back before the reply waits
  // for a client that may take its time reading it.
  reader.FreePayload();
  if (auto within_limit = CheckFrameLength(reply.payload.size()); !within_limit) co_return within_limit;

  deadline.Arm(std::chrono::steady_clock::now() + hooks.reply_deadline);
  const Expected<void> sent = co_await WriteReply(pipe, reply.payload, deadline);
  if (!sent) co_return sent;
  deadline.Disarm();

  if (reply.stop_service) hooks.raise_stop();
  co_return Expected<void>();
}

}  // namespace

asio::awaitable<void> ServeConnection(asio::windows::stream_handle pipe, std::shared_ptr<const ConnectionHooks> hooks,
                                      std::chrono::steady_clock::time_point connected_at) {
  Expected<void> exchanged;
  try {
    // Declared after `pipe`, so it leaves the sweeper before the pipe closes.
    ConnectionDeadline deadline(pipe.native_handle());
    exchanged = co_await ExchangeOnce(pipe, deadline, *hooks, connected_at);
  } catch (const std::bad_alloc&) {
    // One connection out of memory ends that connection only.
    exchanged = Unexpected("out of memory");
  } catch (const std::exception& e) {
    exchanged = Unexpected(e.what());
  }
  if (!exchanged) {
    try {
      // Anyone who can open the pipe causes these without a key: they must
      // not push the service's own lines out of the log.
      const std::string line = "IPC connection error: " + exchanged.error();
      if (exchanged.error() != kOverBudget) {
        LogActivity(line, LineOrigin::kUnadmitted);
      } else if (auto admitted = OverBudgetLines().Admit(line)) {
        LogActivity(*admitted, LineOrigin::kUnadmitted);
      }
    } catch (const std::exception&) {
      // Out of memory for the line as well: the close below still happens.
    }
  }
  // The instance closes with `pipe` here, after any write has completed.
}

}  // namespace trembit::helper::ipc
