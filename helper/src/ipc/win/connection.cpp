#include "ipc/win/connection.h"

#include <windows.h>

#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/activity_log.h"
#include "base/utf8_check.h"
#include "ipc/connection_marks.h"
#include "ipc/frame.h"
#include "ipc/win/connection_watch.h"
#include "ipc/win/io_error.h"

namespace trembit::helper::ipc {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr char kRequestTimeout[] = "timed out waiting for the request";
constexpr char kScreeningTimeout[] = "timed out waiting to be answered";
constexpr char kHandlingTimeout[] = "timed out handling the request";
constexpr char kReplyTimeout[] = "timed out writing the reply";
constexpr char kRequestOverBudget[] = "request byte budget of 64 MiB exhausted";
constexpr char kReplyOverBudget[] = "reply byte budget of 64 MiB exhausted";
constexpr char kOverCap[] = "connection limit of 1024 reached";
static_assert(kByteBudget == std::size_t{64} << 20, "the budget lines name the budget");
static_assert(kConnectionCap == 1024, "the cap's line names the cap");
// How often a connection waiting for room looks whether it holds it: as often
// as the watch looks at deadlines. Under Wine each wait is a round trip to the
// wineserver, and a crowd short of budget waits at once; the room itself is
// handed out whenever any connection gives some back (OfferRoom).
constexpr std::chrono::milliseconds kRoomPoll = kSweepInterval;
// What a reply frame's storage adds to its payload: the length prefix.
constexpr std::size_t kPrefixBytes = sizeof(LengthPrefix);

using Clock = std::chrono::steady_clock;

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

// Phases in which what the connection holds is its request's.
bool HoldsRequest(Phase phase) {
  return phase == Phase::kRequest || phase == Phase::kRequestRoom || phase == Phase::kScreening;
}

// The connection error of a connection marked ended in `phase`.
std::string EndText(EndMark mark, Phase phase) {
  switch (mark) {
    case EndMark::kDeadline:
      switch (phase) {
        case Phase::kRequest:
        case Phase::kRequestRoom:
          return kRequestTimeout;
        case Phase::kScreening:
          return kScreeningTimeout;
        case Phase::kHandling:
          return kHandlingTimeout;
        case Phase::kReplyRoom:
          return kReplyOverBudget;
        default:
          return kReplyTimeout;
      }
    case EndMark::kConnectionCap:
      return kOverCap;
    case EndMark::kByteBudget:
      return HoldsRequest(phase) ? kRequestOverBudget : kReplyOverBudget;
    default:
      return "cancelled";
  }
}

// Hands the room this connection gave back to those waiting in line.
void OfferRoomIfAwaited(const ByteBudget& budget) {
  if (budget.Waiting() > 0) OfferRoom();
}

// One connection's pipe, its place in the watch, what it holds of the budget
// and where it is in its exchange.
struct Link {
  asio::windows::stream_handle& pipe;
  WatchedConnection& watch;
  BudgetLease& lease;
  Phase phase = Phase::kRequest;
  std::optional<Clock::time_point> deadline = std::nullopt;
  bool reply_started = false;  // a reply may sit unread in the pipe

  void Enter(Phase next, std::optional<Clock::time_point> until) {
    phase = next;
    deadline = until;
    watch.Enter(next, until);
  }
  Expected<void> Ended() const { return Unexpected(EndText(watch.Ended(), phase)); }
};

// Issues one pipe operation through `start(handler)` and then cancels it
// when the connection was marked meanwhile: whoever marked it cancelled
// before the operation existed. Once issued, the operation may complete and
// the task move on before the initiation returns, so nothing of the task's
// but the watch (which waits for EndIssue) is touched after it.
template <typename Start>
auto Watched(Link& link, Start start) {
  return asio::async_initiate<const decltype(kTuple)&, void(std::error_code, std::size_t)>(
      [&link](auto handler, Start begin) {
        WatchedConnection& watch = link.watch;
        watch.BeginIssue();
        begin(std::move(handler));
        watch.EndIssue();
      },
      kTuple, std::move(start));
}

// Leaves the line for room however the wait ends.
struct PlaceInLine {
  WatchedConnection& watch;
  PlaceInLine(WatchedConnection& w, std::size_t total, Turn turn) : watch(w) { watch.QueueForRoom(total, turn); }
  ~PlaceInLine() { watch.LeaveQueue(); }
  PlaceInLine(const PlaceInLine&) = delete;
  PlaceInLine& operator=(const PlaceInLine&) = delete;
};

// Holds `total` bytes of the budget in all (more or less than now) once it
// succeeds. Most exchanges never wait: their bytes are within the free ones
// or at hand. Otherwise the connection waits in line (`turn`) in phase
// `waiting`, under the deadline of the phase it came from, holding what it
// held, and goes back to that phase once served. Fails with the connection
// error when the connection is ended meanwhile.
asio::awaitable<Expected<void>> HoldRoom(Link& link, std::size_t total, Turn turn, Phase waiting) {
  const std::size_t held = link.lease.Held();
  if (link.lease.Resize(total, turn)) {
    if (total < held) OfferRoomIfAwaited(link.lease.Budget());
    co_return Expected<void>();
  }
  const Phase before = link.phase;
  const std::optional<Clock::time_point> deadline = link.deadline;
  link.Enter(waiting, deadline);
  PlaceInLine place(link.watch, total, turn);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!link.watch.TryRoom()) {
    if (link.watch.Ended() != EndMark::kNone) co_return link.Ended();
    timer.expires_after(kRoomPoll);
    (void)co_await timer.async_wait(kTuple);
  }
  link.Enter(before, deadline);
  co_return Expected<void>();
}

// Reads one request frame. Fails with the connection error to log; succeeds
// when the frame is complete (`reader.Complete()`) or the client left before
// a full length prefix.
asio::awaitable<Expected<void>> ReadRequest(Link& link, FrameReader& reader) {
  while (!reader.Complete()) {
    std::span<char> space = reader.NextBuffer();
    if (space.empty()) {
      // The frame's whole share, in turn with the others waiting for room.
      auto room = co_await HoldRoom(link, reader.BudgetedForAll(), Turn::kInTurn, Phase::kRequestRoom);
      if (!room) co_return room;
      space = reader.NextBuffer();
      if (space.empty()) co_return Unexpected(kRequestOverBudget);  // the share covers every step
    }
    if (link.watch.Ended() != EndMark::kNone) co_return link.Ended();
    auto [error, count] = co_await Watched(link, [&](auto handler) {
      link.pipe.async_read_some(asio::buffer(space.data(), space.size()), std::move(handler));
    });
    switch (JudgeIo(!error, error == asio::error::operation_aborted, link.watch.Ended())) {
      case IoOutcome::kDone:
        if (auto committed = reader.Commit(count); !committed) co_return committed;
        link.watch.WaitOnClient();
        break;
      case IoOutcome::kEnded:
        co_return link.Ended();
      case IoOutcome::kFailed:
        if (IsEndOfStream(error)) co_return reader.CheckEndOfStream();
        co_return Unexpected(DescribeError(error));
    }
  }
  co_return Expected<void>();
}

// Writes `bytes` completely. A write that completed counts, whatever was
// marked meanwhile; a mark stops the next one.
asio::awaitable<Expected<void>> WriteAll(Link& link, asio::const_buffer bytes) {
  while (bytes.size() > 0) {
    if (link.watch.Ended() != EndMark::kNone) co_return link.Ended();
    auto [error, written] = co_await Watched(
        link, [&](auto handler) { link.pipe.async_write_some(asio::buffer(bytes), std::move(handler)); });
    switch (JudgeIo(!error, error == asio::error::operation_aborted, link.watch.Ended())) {
      case IoOutcome::kDone:
        bytes += written;
        link.watch.WaitOnClient();
        break;
      case IoOutcome::kEnded:
        co_return link.Ended();
      case IoOutcome::kFailed:
        co_return Unexpected(DescribeError(error));
    }
  }
  co_return Expected<void>();
}

// After the reply is written: waits until the client has read what is still
// in the pipe (the watch asks a few times a second and wakes this wait) or
// has left. A client that sends more meanwhile is not answered; its bytes
// are dropped.
asio::awaitable<Expected<void>> AwaitReplyTaken(Link& link, const OutboundQuery& outbound, Clock::time_point deadline) {
  if (outbound(link.pipe.native_handle()) != Outbound::kUnread) co_return Expected<void>();
  link.Enter(Phase::kDraining, deadline);
  char ignored[64];
  for (;;) {
    if (link.watch.Ended() == EndMark::kReplyTaken) co_return Expected<void>();
    if (link.watch.Ended() != EndMark::kNone) co_return link.Ended();
    auto [error, count] = co_await Watched(
        link, [&](auto handler) { link.pipe.async_read_some(asio::buffer(ignored), std::move(handler)); });
    switch (JudgeIo(!error, error == asio::error::operation_aborted, link.watch.Ended())) {
      case IoOutcome::kDone:
        break;
      case IoOutcome::kEnded:
        if (link.watch.Ended() == EndMark::kReplyTaken) co_return Expected<void>();
        co_return link.Ended();
      case IoOutcome::kFailed:
        if (IsEndOfStream(error)) co_return Expected<void>();
        co_return Unexpected(DescribeError(error));
    }
  }
}

// Writes the reply frame completely, its storage held in the budget until
// then (exactly what it takes: a refusal gives back the rest of its
// request's share; an admitted request's reply takes its room ahead of the
// requests in line), and frees both as soon as the write has completed.
asio::awaitable<Expected<void>> WriteReply(Link& link, ReplyFrame frame, Clock::time_point deadline, Turn turn) {
  link.Enter(Phase::kReplyRoom, deadline);
  auto room = co_await HoldRoom(link, BudgetedBytes(frame.Storage()), turn, Phase::kReplyRoom);
  if (!room) co_return room;
  link.Enter(Phase::kReply, deadline);
  link.reply_started = true;
  const Expected<void> sent = co_await WriteAll(link, asio::buffer(frame.Bytes().data(), frame.Bytes().size()));
  if (sent) {
    link.lease.Release();
    OfferRoomIfAwaited(link.lease.Budget());
  }
  co_return sent;
}

using Screening = Expected<rpc::HelperRequest, std::string>;

// The screening of a request whose turn has come on the screening strand;
// nothing when the connection was ended while it waited (its deadline, a
// cut), so a frame given up on costs no decoding.
asio::awaitable<std::optional<Screening>> ScreenInTurn(const WatchedConnection& watch, const ConnectionHooks& hooks,
                                                       std::string_view payload, std::uint64_t arrived_filetime) {
  if (watch.Ended() != EndMark::kNone) co_return std::nullopt;
  co_return hooks.screen(payload, arrived_filetime);
}

// Has the complete request screened: one within the connection's free bytes
// at once, a larger one on the screening strand, one at a time in the order
// they were complete. Decoding is linear in the frame but still the largest
// cost a stranger can make, and answering a crowd of large frames on every
// thread would hold several times their size at once outside the budget;
// one at a time it holds one frame's, and keeps one thread busy. The key
// holder's frame waits behind at most the frames completed before it, which
// the budget bounds; once admitted it is served beside the screening.
asio::awaitable<std::optional<Screening>> Screen(const Link& link, const ConnectionHooks& hooks,
                                                 std::string_view payload, std::uint64_t arrived_filetime) {
  if (payload.size() <= kFreeBytes || !hooks.screening) co_return hooks.screen(payload, arrived_filetime);
  co_return co_await asio::co_spawn(*hooks.screening, ScreenInTurn(link.watch, hooks, payload, arrived_filetime),
                                    asio::use_awaitable);
}

// The one exchange of a connection. Fails with the connection error to log;
// succeeds when the exchange finished or the client left before a full length.
asio::awaitable<Expected<void>> Exchange(Link& link, const ConnectionHooks& hooks, Clock::time_point connected_at) {
  // The frame's share holds room for the refusal a stranger may get, so
  // screening never waits for room to refuse.
  FrameReader reader(link.lease, rpc::kMostRefusalBytes + kPrefixBytes);
  link.Enter(Phase::kRequest, connected_at + hooks.request_deadline);
  const Expected<void> received = co_await ReadRequest(link, reader);
  if (!received) co_return received;
  if (!reader.Complete()) co_return Expected<void>();
  // The timestamp's window starts here, whatever the wait for screening.
  const std::uint64_t arrived_filetime = hooks.filetime_now();
  link.Enter(Phase::kScreening, Clock::now() + hooks.screening_deadline);
  if (auto utf8 = CheckUtf8(reader.Payload()); !utf8) co_return utf8;

  // Within the share a large frame holds already; a small one may need a page.
  const std::size_t refusal_room =
      BudgetedBytes(ReplyFrame::StorageFor(rpc::RefusalBytesBound(reader.Payload().size())));
  if (link.lease.Held() < refusal_room) {
    auto room = co_await HoldRoom(link, refusal_room, Turn::kInTurn, Phase::kScreening);
    if (!room) co_return room;
  }
  std::optional<Screening> screened = co_await Screen(link, hooks, reader.Payload(), arrived_filetime);
  reader.FreePayload();
  if (!screened || link.watch.Ended() != EndMark::kNone) co_return link.Ended();

  rpc::ReplyPlan reply;
  Turn turn = Turn::kInTurn;
  if (!*screened) {
    reply.payload = std::move(*screened).error();
  } else {
    link.watch.Admit();
    turn = Turn::kAhead;
    // The request's storage is gone: its share goes back while the request
    // is answered, and the reply takes its own, ahead of those in line.
    link.lease.Release();
    OfferRoomIfAwaited(link.lease.Budget());
    link.Enter(Phase::kHandling, Clock::now() + hooks.handling_deadline);
    rpc::HelperRequest request = std::move(**screened);
    screened.reset();
    reply = co_await hooks.serve(std::move(request));
    if (link.watch.Ended() != EndMark::kNone) co_return link.Ended();
  }
  if (auto within_limit = CheckFrameLength(reply.payload.size()); !within_limit) co_return within_limit;

  const Clock::time_point reply_deadline = Clock::now() + hooks.reply_deadline;
  ReplyFrame frame(std::move(reply.payload));
  const Expected<void> sent = co_await WriteReply(link, std::move(frame), reply_deadline, turn);
  if (!sent) co_return sent;
  if (reply.stop_service) hooks.raise_stop();
  co_return co_await AwaitReplyTaken(link, hooks.outbound, reply_deadline);
}

asio::awaitable<Expected<void>> ExchangeOnce(asio::windows::stream_handle& pipe, WatchedConnection& watch,
                                             BudgetLease& lease, const ConnectionHooks& hooks,
                                             Clock::time_point connected_at, bool& reply_unread) {
  Link link{pipe, watch, lease};
  const Expected<void> exchanged = co_await Exchange(link, hooks, connected_at);
  reply_unread = !exchanged && link.reply_started;
  co_return exchanged;
}

void LogConnectionError(const std::string& error) noexcept {
  try {
    // Anyone who can open the pipe causes these without a key: they must
    // not push the service's own lines out of the log.
    LogActivity("IPC connection error: " + error, LineOrigin::kUnadmitted);
  } catch (const std::exception&) {
    // Out of memory for the line as well: the close still happens.
  }
}

}  // namespace

asio::awaitable<void> ServeConnection(asio::windows::stream_handle pipe, std::shared_ptr<const ConnectionHooks> hooks,
                                      std::chrono::steady_clock::time_point connected_at) {
  Expected<void> exchanged;
  bool reply_unread = false;
  try {
    BudgetLease lease(*hooks->budget);
    // Declared after `pipe` and `lease`, so it leaves the watch before the
    // pipe closes and before the lease gives its bytes back.
    WatchedConnection watch(pipe.native_handle(), lease, hooks->connection_cap, hooks->outbound);
    exchanged = co_await ExchangeOnce(pipe, watch, lease, *hooks, connected_at, reply_unread);
  } catch (const std::bad_alloc&) {
    // One connection out of memory ends that connection only.
    exchanged = Unexpected("out of memory");
  } catch (const std::exception& e) {
    exchanged = Unexpected(e.what());
  }
  // What it held is back: those waiting in line get it now.
  OfferRoomIfAwaited(*hooks->budget);
  if (!exchanged) LogConnectionError(exchanged.error());
  // What the client has not read of its reply is discarded now, not kept in
  // the pipe for as long as the client holds its handle.
  if (reply_unread) ::DisconnectNamedPipe(pipe.native_handle());
  // The instance closes with `pipe` here, after any write has completed.
}

}  // namespace trembit::helper::ipc
