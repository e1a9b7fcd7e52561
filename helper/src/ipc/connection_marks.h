#pragma once
// The rules that end a connection from outside its own task, without any
// system call: deadlines, the connection cap and the byte budget.
//
// A connection is marked ended at most once (its deadline passed, it was cut
// for the cap or the budget, or, after its reply, the client has taken it);
// whoever marks it cancels its I/O once. A read or write that completed
// counts as done even when a mark was set meanwhile, so a reply that was
// written completely is never reported as timed out.
//
// When something must give, stallers pay first: connections that have
// waited kStallTime or more on their client (for the rest of their request,
// or to take their reply), the oldest first. A newcomer at the cap then cuts
// the oldest connection whose request has not been admitted, whatever it is
// doing; an admitted request's reply that lacks room does the same. A request
// that lacks room itself cuts stallers only and otherwise waits its turn
// (connection_watch.h): it is never cut for another stranger's bytes while
// it uploads, waits or is screened. An admitted request is cut only when its
// own client stalls.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trembit::helper::ipc {

// What a connection is doing, as far as its deadline and the choice of whom
// to cut go.
enum class Phase : std::uint8_t {
  kRequest,      // reading its request: waits on its client
  kRequestRoom,  // its request waits for room in the byte budget, holding none of it
  kScreening,    // its complete request waits to be, or is being, decoded and admitted
  kHandling,     // its admitted request is being answered
  kReplyRoom,    // its reply waits for room in the byte budget
  kReply,        // writing its reply: waits on its client to take it
  kDraining,     // the reply is written; waits on its client to read what is left of it in the pipe
};

constexpr bool WaitsOnClient(Phase phase) {
  return phase == Phase::kRequest || phase == Phase::kReply || phase == Phase::kDraining;
}

// How long a connection waits on its client before it counts as a staller:
// a client that writes its request at once has its next bytes read within
// milliseconds, under load too.
inline constexpr std::chrono::milliseconds kStallTime{250};

enum class EndMark : std::uint8_t {
  kNone,
  kDeadline,       // the deadline of its phase passed
  kConnectionCap,  // cut for a newer connection at the cap
  kByteBudget,     // cut for bytes the budget lacked
  kReplyTaken,     // after its reply: the client has read it all (or left)
};

// One connection's phase, deadline, end mark, whether its request was
// admitted, and since when it has been waiting on its client. Enter, Sweep,
// End and Admit are called under the lock of whoever keeps the marks;
// Ended() and WaitOnClient() from anywhere.
class ConnectionMarks {
 public:
  using Clock = std::chrono::steady_clock;

  // Enters `phase` with its deadline, or none. Arming clears a deadline mark
  // left by the phase before (its I/O has completed by then); other marks
  // stay. A phase that waits on the client starts its wait now.
  void Enter(Phase phase, std::optional<Clock::time_point> deadline, Clock::time_point now = Clock::now());
  Phase CurrentPhase() const { return phase_; }

  // The connection's wait on its client starts again (a read completed, the
  // next is issued).
  void WaitOnClient(Clock::time_point now = Clock::now()) { client_since_.store(now.time_since_epoch().count()); }
  // Whether it has waited on its client for kStallTime or more at `now`.
  bool Stalled(Clock::time_point now) const;

  void Admit() { admitted_ = true; }
  bool Admitted() const { return admitted_; }

  // True exactly once, when the armed deadline has passed and nothing has
  // ended the connection: the caller then cancels its I/O.
  bool Sweep(Clock::time_point now);

  // Marks the connection ended for `mark` unless it already is; true when
  // this call marked it (the caller then cancels its I/O).
  bool End(EndMark mark);
  EndMark Ended() const { return ended_.load(); }

 private:
  Phase phase_ = Phase::kRequest;
  std::optional<Clock::time_point> deadline_;
  bool admitted_ = false;
  std::atomic<Clock::rep> client_since_{Clock::now().time_since_epoch().count()};
  std::atomic<EndMark> ended_{EndMark::kNone};
};

enum class IoOutcome {
  kDone,    // completed: counts whatever was marked meanwhile
  kEnded,   // cancelled because the connection was marked ended
  kFailed,  // an error of its own (the client left, the pipe broke)
};

// How a completed read or write counts: `succeeded` when it completed
// without error, `aborted` when it was cancelled.
IoOutcome JudgeIo(bool succeeded, bool aborted, EndMark ended);

// One connection as the choice of whom to cut sees it.
struct Standing {
  bool stalled = false;    // has waited on its client for kStallTime or more
  bool admitted = false;   // its request was admitted
  bool ended = false;      // already marked: what it holds is on its way back
  std::size_t held = 0;    // bytes of the budget it holds
  bool requester = false;  // the connection asking for room
};

enum class RoomVerdict {
  kRoomComing,  // the budget will have room once the victims (if any) have let go
  kNoRoom,      // those it may cut hold too little; the requester waits and asks again
};

struct RoomPlan {
  RoomVerdict verdict = RoomVerdict::kNoRoom;
  std::vector<std::size_t> victims;  // indexes of the connections to cut for the budget
};

// Room for `shortfall` more bytes, given every connection oldest first. What
// ended connections hold counts as coming back. Then stallers holding budget
// are cut oldest first until what they hold covers the rest; for an admitted
// requester, after them the other connections whose request has not been
// admitted. When even all of these cannot cover it, nobody is cut.
RoomPlan PlanRoom(std::span<const Standing> oldest_first, std::size_t shortfall, bool requester_admitted);

// Above the connection cap (the newcomer is the last): the oldest staller
// that nothing has ended yet, else the oldest connection whose request has
// not been admitted (the newcomer itself only when every other is an
// admitted request being served), or none.
std::optional<std::size_t> PlanCapCut(std::span<const Standing> oldest_first);

}  // namespace trembit::helper::ipc
