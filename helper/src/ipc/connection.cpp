#include "ipc/connection.h"

#include <windows.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <new>
#include <string>

#include "base/activity_log.h"
#include "base/line_throttle.h"
#include "base/utf8_check.h"
#include "ipc/frame.h"
#include "ipc/io_error.h"
#include "ipc/request_budget.h"
#include "trembit/expected.h"

namespace trembit::helper::ipc {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr char kRequestTimeout[] = "timed out waiting for the request";
constexpr char kReplyTimeout[] = "timed out writing the reply";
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

// Cancels the pipe's pending operations when a deadline passes. The timer's
// handler runs on the task's strand, so it never overlaps the task's own use
// of the pipe; the shared flags outlive the task for a handler that was
// already queued when the task ended.
class Watchdog {
 public:
  Watchdog(asio::windows::stream_handle& pipe, const asio::any_io_executor& executor)
      : timer_(executor), state_(std::make_shared<State>(State{&pipe})) {}
  ~Watchdog() {
    state_->finished = true;
    timer_.cancel();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(std::chrono::steady_clock::time_point deadline) {
    timer_.expires_at(deadline);
    timer_.async_wait([state = state_, generation = ++state_->generation](const std::error_code& error) {
      if (error || state->finished || generation != state->generation) return;
      state->expired = true;
      std::error_code ignored;
      state->pipe->cancel(ignored);
    });
  }
  void Disarm() {
    ++state_->generation;
    timer_.cancel();
  }
  bool Expired() const { return state_->expired; }

 private:
  struct State {
    asio::windows::stream_handle* pipe;
    bool expired = false;
    bool finished = false;
    unsigned generation = 0;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// Reads one request frame. Fails with the connection error to log; succeeds
// when the frame is complete (`reader.complete()`) or the client left before
// a full length prefix.
asio::awaitable<Expected<void>> ReadRequest(asio::windows::stream_handle& pipe, FrameReader& reader,
                                            const Watchdog& watchdog) {
  while (!reader.Complete()) {
    const std::span<char> space = reader.NextBuffer();
    if (reader.OverBudget()) co_return Unexpected(kOverBudget);
    auto [error, count] = co_await pipe.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
    if (watchdog.Expired()) co_return Unexpected(kRequestTimeout);
    if (error) {
      if (IsEndOfStream(error)) co_return reader.CheckEndOfStream();
      co_return Unexpected(DescribeError(error));
    }
    if (auto committed = reader.Commit(count); !committed) co_return committed;
  }
  co_return Expected<void>();
}

// Writes the length prefix and the payload, each completely.
asio::awaitable<Expected<void>> WriteReply(asio::windows::stream_handle& pipe, const std::string& payload,
                                           const Watchdog& watchdog) {
  const LengthPrefix prefix = EncodeLength(static_cast<std::uint32_t>(payload.size()));
  for (const asio::const_buffer part : {asio::buffer(prefix), asio::buffer(payload)}) {
    auto [error, written] = co_await asio::async_write(pipe, part, kTuple);
    if (watchdog.Expired()) co_return Unexpected(kReplyTimeout);
    if (error) co_return Unexpected(DescribeError(error));
  }
  co_return Expected<void>();
}

// The one exchange of a connection. Fails with the connection error to log;
// succeeds when the exchange finished or the client left before a full length.
asio::awaitable<Expected<void>> ExchangeOnce(asio::windows::stream_handle& pipe, const ConnectionHooks& hooks,
                                             std::chrono::steady_clock::time_point connected_at) {
  Watchdog watchdog(pipe, co_await asio::this_coro::executor);

  BudgetLease lease(GetRequestBudget());
  FrameReader reader(lease);
  watchdog.Arm(connected_at + hooks.request_deadline);
  const Expected<void> received = co_await ReadRequest(pipe, reader, watchdog);
  if (!received) co_return received;
  watchdog.Disarm();
  if (!reader.Complete()) co_return Expected<void>();
  if (auto utf8 = CheckUtf8(reader.Payload()); !utf8) co_return utf8;

  const rpc::ReplyPlan reply = co_await hooks.answer(reader.Payload());
  // The request is answered: its storage goes back before the reply waits
  // for a client that may take its time reading it.
  reader.FreePayload();
  if (auto within_limit = CheckFrameLength(reply.payload.size()); !within_limit) co_return within_limit;

  watchdog.Arm(std::chrono::steady_clock::now() + hooks.reply_deadline);
  const Expected<void> sent = co_await WriteReply(pipe, reply.payload, watchdog);
  if (!sent) co_return sent;
  watchdog.Disarm();

  if (reply.stop_service) hooks.raise_stop();
  co_return Expected<void>();
}

}  // namespace

asio::awaitable<void> ServeConnection(asio::windows::stream_handle pipe, std::shared_ptr<const ConnectionHooks> hooks,
                                      std::chrono::steady_clock::time_point connected_at) {
  Expected<void> exchanged;
  try {
    exchanged = co_await ExchangeOnce(pipe, *hooks, connected_at);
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
