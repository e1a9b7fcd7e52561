#include "ipc/win/connection_watch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/activity_log.h"

namespace trembit::helper::ipc {

// The process-wide list of live connections, oldest first, and the thread
// that sweeps it. Created on first use and never destroyed: the helper ends
// its process without running static destructors.
class ConnectionWatch {
 public:
  static ConnectionWatch& Get() {
    static ConnectionWatch* watch = new ConnectionWatch();
    return *watch;
  }

  void Add(WatchedConnection& entry, std::size_t cap) {
    std::vector<WatchedConnection*> to_cancel;
    {
      std::lock_guard lock(mutex_);
      entry.older_ = newest_;
      if (newest_) newest_->newer_ = &entry;
      else oldest_ = &entry;
      newest_ = &entry;
      ++count_;
      if (count_ > cap) CutForCap(cap, to_cancel);
    }
    Cancel(to_cancel);
  }

  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void Remove(WatchedConnection& entry) {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return entry.cancels_in_flight_ == 0; });
    Unqueue(entry);
    if (entry.older_) entry.older_->newer_ = entry.newer_;
    else oldest_ = entry.newer_;
    if (entry.newer_) entry.newer_->older_ = entry.older_;
    else newest_ = entry.older_;
    --count_;
  }

  void Enter(WatchedConnection& entry, Phase phase, std::optional<WatchedConnection::Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    // A cancel on its way must land before this phase's I/O can be issued.
    settled_.wait(lock, [&] { return entry.cancels_in_flight_ == 0; });
    entry.marks_.Enter(phase, deadline);
  }

  void Admit(WatchedConnection& entry) {
    std::lock_guard lock(mutex_);
    entry.marks_.Admit();
  }

  void Queue(WatchedConnection& entry, std::size_t total, Turn turn) {
    std::lock_guard lock(mutex_);
    Unqueue(entry);
    entry.queued_ = true;
    entry.queued_turn_ = turn;
    entry.wanted_ = total;
    LineOf(turn).push_back(&entry);
    if (turn == Turn::kInTurn) entry.lease_.Budget().StartWaiting();
  }

  void LeaveQueue(WatchedConnection& entry) {
    std::lock_guard lock(mutex_);
    Unqueue(entry);
  }

  bool TryRoom(WatchedConnection& entry) {
    std::vector<WatchedConnection*> to_cancel;
    bool served = false;
    {
      std::lock_guard lock(mutex_);
      if (WatchedConnection* first = ServeLines()) PlanRoomFor(*first, to_cancel);
      served = !entry.queued_ && entry.lease_.Held() >= entry.wanted_;
    }
    Cancel(to_cancel);
    return served;
  }

  void OfferRoom() {
    std::lock_guard lock(mutex_);
    (void)ServeLines();
  }

 private:
  ConnectionWatch() {
    std::thread([this] { SweepForever(); }).detach();
  }

  std::deque<WatchedConnection*>& LineOf(Turn turn) { return turn == Turn::kAhead ? ahead_ : in_turn_; }

  // Under the lock.
  void Unqueue(WatchedConnection& entry) {
    if (!entry.queued_) return;
    auto& line = LineOf(entry.queued_turn_);
    line.erase(std::find(line.begin(), line.end(), &entry));
    if (entry.queued_turn_ == Turn::kInTurn) entry.lease_.Budget().StopWaiting();
    entry.queued_ = false;
  }

  // Under the lock: takes room for those in line, admitted replies first,
  // each in the order it asked, as far as it fits; connections already
  // ended leave the line. Returns the first one that could not be served.
  WatchedConnection* ServeLines() {
    for (auto* line : {&ahead_, &in_turn_}) {
      while (!line->empty()) {
        WatchedConnection* first = line->front();
        if (first->marks_.Ended() == EndMark::kNone && !first->lease_.Cover(first->wanted_, Turn::kAhead)) {
          return first;
        }
        Unqueue(*first);
      }
    }
    return nullptr;
  }

  // Under the lock: cuts for the first in line what PlanRoom allows for the
  // room it lacks beyond what is free.
  void PlanRoomFor(WatchedConnection& first, std::vector<WatchedConnection*>& to_cancel) {
    const std::size_t need = first.wanted_ - first.lease_.Held();
    const std::size_t free = first.lease_.Budget().Free();
    if (need <= free) return;
    std::vector<WatchedConnection*> order;
    const std::vector<Standing> standings = Standings(&first, order);
    const RoomPlan plan = PlanRoom(standings, need - free, first.marks_.Admitted());
    for (const std::size_t victim : plan.victims) End(*order[victim], EndMark::kByteBudget, to_cancel);
  }

  std::vector<Standing> Standings(const WatchedConnection* requester, std::vector<WatchedConnection*>& order) const {
    const auto now = WatchedConnection::Clock::now();
    std::vector<Standing> standings;
    standings.reserve(count_);
    order.reserve(count_);
    for (WatchedConnection* entry = oldest_; entry; entry = entry->newer_) {
      standings.push_back({.stalled = entry->marks_.Stalled(now),
                           .admitted = entry->marks_.Admitted(),
                           .ended = entry->marks_.Ended() != EndMark::kNone,
                           .held = entry->lease_.Held(),
                           .requester = entry == requester});
      order.push_back(entry);
    }
    return standings;
  }

  void CutForCap(std::size_t cap, std::vector<WatchedConnection*>& to_cancel) {
    std::vector<WatchedConnection*> order;
    const std::vector<Standing> standings = Standings(nullptr, order);
    std::size_t live = 0;
    for (const Standing& standing : standings) live += standing.ended ? 0 : 1;
    if (live <= cap) return;
    if (const auto victim = PlanCapCut(standings)) End(*order[*victim], EndMark::kConnectionCap, to_cancel);
  }

  // Marks `entry` ended; when this marked it, its cancel is counted in
  // flight and it joins `to_cancel`. Called under the lock.
  static void End(WatchedConnection& entry, EndMark mark, std::vector<WatchedConnection*>& to_cancel) {
    if (!entry.marks_.End(mark)) return;
    ++entry.cancels_in_flight_;
    to_cancel.push_back(&entry);
  }

  // Outside the lock: a cancel is a round trip to the system (to the
  // wineserver under Wine), and every connection's phase change takes the
  // lock. The entries stay registered until their cancels are counted off.
  void Cancel(const std::vector<WatchedConnection*>& to_cancel) {
    if (to_cancel.empty()) return;
    for (WatchedConnection* entry : to_cancel) ::CancelIoEx(entry->pipe_, nullptr);
    Settle(to_cancel);
  }

  void Settle(const std::vector<WatchedConnection*>& entries) {
    {
      std::lock_guard lock(mutex_);
      for (WatchedConnection* entry : entries) --entry->cancels_in_flight_;
    }
    settled_.notify_all();
  }

  [[noreturn]] void SweepForever() {
    for (;;) {
      std::this_thread::sleep_for(kSweepInterval);
      Sweep(WatchedConnection::Clock::now());
      OfferRoom();
      GetActivityLog().WriteHeldBack();
    }
  }

  void Sweep(WatchedConnection::Clock::time_point now) {
    std::vector<WatchedConnection*> to_cancel;
    std::vector<WatchedConnection*> draining;
    {
      std::lock_guard lock(mutex_);
      for (WatchedConnection* entry = oldest_; entry; entry = entry->newer_) {
        if (entry->marks_.Sweep(now)) {
          ++entry->cancels_in_flight_;
          to_cancel.push_back(entry);
        } else if (entry->marks_.CurrentPhase() == Phase::kDraining && entry->marks_.Ended() == EndMark::kNone) {
          // Kept registered while it is asked, like a cancel.
          ++entry->cancels_in_flight_;
          draining.push_back(entry);
        }
      }
    }
    Cancel(to_cancel);
    if (draining.empty()) return;
    std::vector<WatchedConnection*> taken;
    for (WatchedConnection* entry : draining) {
      if (entry->outbound_(entry->pipe_) != Outbound::kUnread) taken.push_back(entry);
    }
    std::vector<WatchedConnection*> to_wake;
    {
      std::lock_guard lock(mutex_);
      for (WatchedConnection* entry : taken) End(*entry, EndMark::kReplyTaken, to_wake);
    }
    // Wakes the connections' waits for their clients.
    Cancel(to_wake);
    Settle(draining);
  }

  std::mutex mutex_;
  std::condition_variable settled_;
  WatchedConnection* oldest_ = nullptr;
  WatchedConnection* newest_ = nullptr;
  std::size_t count_ = 0;
  // Those waiting for room, in the order they asked: admitted replies first.
  std::deque<WatchedConnection*> ahead_;
  std::deque<WatchedConnection*> in_turn_;
};

WatchedConnection::WatchedConnection(HANDLE pipe, BudgetLease& lease, std::size_t cap, const OutboundQuery& outbound)
    : pipe_(pipe), lease_(lease), outbound_(outbound) {
  ConnectionWatch::Get().Add(*this, cap);
}

WatchedConnection::~WatchedConnection() {
  // An I/O that completed while it was being issued: its EndIssue() may not
  // have returned yet.
  while (issuing_.load() != 0) std::this_thread::yield();
  ConnectionWatch::Get().Remove(*this);
}

void WatchedConnection::Enter(Phase phase, std::optional<Clock::time_point> deadline) {
  ConnectionWatch::Get().Enter(*this, phase, deadline);
}

void WatchedConnection::EndIssue() {
  if (marks_.Ended() != EndMark::kNone) ::CancelIoEx(pipe_, nullptr);
  issuing_.fetch_sub(1);
}

void WatchedConnection::Admit() {
  ConnectionWatch::Get().Admit(*this);
}

void WatchedConnection::QueueForRoom(std::size_t total, Turn turn) {
  ConnectionWatch::Get().Queue(*this, total, turn);
}

void WatchedConnection::LeaveQueue() {
  ConnectionWatch::Get().LeaveQueue(*this);
}

bool WatchedConnection::TryRoom() {
  return ConnectionWatch::Get().TryRoom(*this);
}

void OfferRoom() {
  ConnectionWatch::Get().OfferRoom();
}

void StartConnectionWatch() {
  (void)ConnectionWatch::Get();
}

std::size_t LiveConnectionCount() {
  return ConnectionWatch::Get().Count();
}

}  // namespace trembit::helper::ipc
