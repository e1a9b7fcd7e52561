#pragma once
// One byte budget for what all connections hold of their request payloads
// and their replies together. Every frame is capped (kFrameLimit), but their
// sum was not: a few hundred clients that each hold a large request, or leave
// a large reply unread, could grow the service by hundreds of MiB.
//
// A request takes its share for the whole frame at once, and for the
// refusal it may get, when its storage first outgrows the connection's free
// bytes (the connection's task does, connection.h); its pages are committed
// as the data arrives within that share. So a request that was let in can
// always finish, and nobody holds part of a frame while waiting for the rest
// of its share. A reply takes exactly what it needs once made, until the
// client has taken it or the connection ends.
//
// Room is taken in turn: while some request waits for room (Waiting() > 0),
// nobody else takes any by TryTake; the watch hands room to the waiting
// ones in the order they asked (connection_watch.h). An admitted request's
// reply takes its room ahead of them.
//
// The first kFreeBytes of each connection are not taken from the budget:
// they are what every connection holds anyway, like its pipe instance, and
// they keep small exchanges (a ping) going while large ones have used the
// budget up. The number of connections, not the budget, bounds them.
#include <atomic>
#include <cstddef>

#include "base/frame_limit.h"

namespace trembit::helper::ipc {

inline constexpr std::size_t kByteBudget = std::size_t{64} << 20;
inline constexpr std::size_t kFreeBytes = 4096;

// What of `bytes` of storage one connection takes from the budget.
constexpr std::size_t BudgetedBytes(std::size_t bytes) {
  return bytes > kFreeBytes ? bytes - kFreeBytes : 0;
}

// Whether a taker goes in turn with the requests that wait for room, or
// ahead of them (the watch handing room to the first in line, an admitted
// request's reply).
enum class Turn { kInTurn, kAhead };

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` if they fit and, in turn, nobody waits; false (and nothing
  // taken) otherwise.
  bool TryTake(std::size_t bytes, Turn turn = Turn::kInTurn);
  void Give(std::size_t bytes);
  std::size_t InUse() const { return used_.load(); }
  std::size_t Limit() const { return limit_; }
  std::size_t Free() const;

  // Requests waiting for room; kept by the watch.
  void StartWaiting() { waiting_.fetch_add(1); }
  void StopWaiting() { waiting_.fetch_sub(1); }
  std::size_t Waiting() const { return waiting_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> waiting_{0};
};

// The process-wide budget of kByteBudget.
ByteBudget& GetByteBudget();

// What one connection holds of a budget; gives it all back when destroyed.
// Held() may be read from any thread (the choice of whom to cut reads it).
class BudgetLease {
 public:
  explicit BudgetLease(ByteBudget& budget) : budget_(&budget) {}
  ~BudgetLease() { Release(); }
  BudgetLease(const BudgetLease&) = delete;
  BudgetLease& operator=(const BudgetLease&) = delete;

  // Holds at least `total` bytes in all, taking only the difference to what
  // is held; false (and the holding unchanged) when the difference cannot be
  // taken.
  bool Cover(std::size_t total, Turn turn = Turn::kInTurn);
  // Holds exactly `total`: gives back what is held beyond it, or covers it.
  bool Resize(std::size_t total, Turn turn = Turn::kInTurn);
  void Release();
  std::size_t Held() const { return held_.load(); }
  ByteBudget& Budget() const { return *budget_; }

 private:
  ByteBudget* budget_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace trembit::helper::ipc
