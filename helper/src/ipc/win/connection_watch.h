#pragma once
// The process's watch over its live connections: their deadlines, the cap on
// their number and the choice of whom to cut for the byte budget, by the
// rules of connection_marks.h.
//
// Under Wine every timer change and every posted completion is a request to
// the wineserver: an asio timer armed and cancelled twice per exchange cost
// the helper about a fifth of its requests per exchange. One thread of the
// process instead looks at every connection a few times a second, marks
// those whose deadline has passed and cancels their pipe I/O (CancelIoEx)
// once. The same thread asks connections whose written reply may still sit
// unread in the pipe whether the client has taken it, and writes the counts
// of throttled log lines whose burst has ended.
//
// It also keeps the requests that wait for room in the byte budget, in the
// order they asked: room goes to the first in line (admitted requests' replies
// before everyone), and while any wait nobody else takes any
// (ByteBudget::Waiting). Whoever asks for room, or gives some back, hands out
// what fits to those in line, on their behalf; each finds its share held when
// it next looks.
//
// Cancels happen outside the watch's lock. A connection waits for a cancel
// aimed at it before it arms a new deadline or leaves the watch, so a late
// cancel never meets the next phase's I/O or a closed handle; and a
// connection checks its mark right after issuing an I/O (CancelIfEnded), for
// a mark set while the I/O was being issued, when there was nothing yet to
// cancel.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

#include "ipc/byte_budget.h"
#include "ipc/connection_marks.h"
#include "ipc/win/pipe_outbound.h"

namespace trembit::helper::ipc {

// How often the deadlines are looked at: a deadline cuts at most this late.
inline constexpr std::chrono::milliseconds kSweepInterval{100};

// One connection in the watch, from the connect to the close of its pipe.
class WatchedConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Registers `pipe`, which must stay open until this is destroyed, in the
  // request phase without a deadline. `lease` is what it holds of the
  // budget (the watch takes room for it there while it waits in line);
  // `outbound` asks whether its client has taken its reply. Above `cap` live
  // connections one is cut by PlanCapCut (this one only when every other is
  // an admitted request being served). Throws when the watch's thread cannot
  // be started.
  WatchedConnection(HANDLE pipe, BudgetLease& lease, std::size_t cap, const OutboundQuery& outbound);
  ~WatchedConnection();
  WatchedConnection(const WatchedConnection&) = delete;
  WatchedConnection& operator=(const WatchedConnection&) = delete;

  // Enters `phase` with its deadline, or none (ConnectionMarks::Enter).
  void Enter(Phase phase, std::optional<Clock::time_point> deadline);
  EndMark Ended() const { return marks_.Ended(); }
  // Its wait on its client starts again: a read completed.
  void WaitOnClient() { marks_.WaitOnClient(); }
  // Its request was admitted: from now on only its own client's stalling
  // can get it cut.
  void Admit();

  // Bracket the issuing of one pipe I/O. The second cancels the I/O when the
  // connection was marked meanwhile. The I/O may complete, and the task go on
  // and end, on another thread before the second is called: this stays alive
  // until it has returned.
  void BeginIssue() { issuing_.fetch_add(1); }
  void EndIssue();

  // Joins the line for `total` bytes held in all (`turn`: kAhead for an
  // admitted request's reply), and leaves it (once served, or on the way
  // out). At most one place in line at a time.
  void QueueForRoom(std::size_t total, Turn turn);
  void LeaveQueue();
  // Hands out room to those in line as it fits, and cuts for the first of
  // them what PlanRoom allows; true once this one holds its total.
  bool TryRoom();

 private:
  friend class ConnectionWatch;

  HANDLE pipe_;
  BudgetLease& lease_;
  const OutboundQuery& outbound_;
  // Guarded by the watch's mutex, but for the marks' atomic end mark.
  ConnectionMarks marks_;
  int cancels_in_flight_ = 0;
  std::atomic<int> issuing_{0};
  WatchedConnection* older_ = nullptr;
  WatchedConnection* newer_ = nullptr;
  // Its place in line for room, if any.
  bool queued_ = false;
  Turn queued_turn_ = Turn::kInTurn;
  std::size_t wanted_ = 0;
};

// Hands out the room that has become free to the requests in line (a
// connection that gave budget back calls it).
void OfferRoom();

// Starts the watch's thread unless it runs already: the listener does at its
// start, so throttled log lines are written out even before a first client.
// Throws when the thread cannot be started.
void StartConnectionWatch();

// How many connections are in the watch now, cut or not (for tests: a
// connection registers on a thread of the runtime, some time after its
// client has connected).
std::size_t LiveConnectionCount();

}  // namespace trembit::helper::ipc
