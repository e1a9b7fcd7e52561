#include "ipc/connection_marks.h"

namespace trembit::helper::ipc {

void ConnectionMarks::Enter(Phase phase, std::optional<Clock::time_point> deadline, Clock::time_point now) {
  phase_ = phase;
  deadline_ = deadline;
  if (WaitsOnClient(phase)) WaitOnClient(now);
  EndMark passed = EndMark::kDeadline;
  ended_.compare_exchange_strong(passed, EndMark::kNone);
}

bool ConnectionMarks::Stalled(Clock::time_point now) const {
  if (!WaitsOnClient(phase_)) return false;
  const Clock::time_point since{Clock::duration(client_since_.load())};
  return now - since >= kStallTime;
}

bool ConnectionMarks::Sweep(Clock::time_point now) {
  if (!deadline_ || now < *deadline_) return false;
  deadline_.reset();
  return End(EndMark::kDeadline);
}

bool ConnectionMarks::End(EndMark mark) {
  EndMark none = EndMark::kNone;
  return ended_.compare_exchange_strong(none, mark);
}

IoOutcome JudgeIo(bool succeeded, bool aborted, EndMark ended) {
  if (succeeded) return IoOutcome::kDone;
  if (aborted && ended != EndMark::kNone) return IoOutcome::kEnded;
  return IoOutcome::kFailed;
}

RoomPlan PlanRoom(std::span<const Standing> oldest_first, std::size_t shortfall, bool requester_admitted) {
  std::size_t coming = 0;
  for (const Standing& standing : oldest_first) {
    if (standing.ended) coming += standing.held;
  }
  RoomPlan plan;
  auto cut_while_short = [&](auto may_cut) {
    for (std::size_t i = 0; i < oldest_first.size() && coming < shortfall; ++i) {
      const Standing& standing = oldest_first[i];
      if (standing.ended || standing.requester || standing.held == 0 || !may_cut(standing)) continue;
      plan.victims.push_back(i);
      coming += standing.held;
    }
  };
  cut_while_short([](const Standing& standing) { return standing.stalled; });
  // Still short only after the first round went through every connection:
  // the stallers it may cut are all cut already.
  if (requester_admitted) {
    cut_while_short([](const Standing& standing) { return !standing.admitted && !standing.stalled; });
  }
  if (coming >= shortfall) {
    plan.verdict = RoomVerdict::kRoomComing;
    return plan;
  }
  plan.victims.clear();
  plan.verdict = RoomVerdict::kNoRoom;
  return plan;
}

std::optional<std::size_t> PlanCapCut(std::span<const Standing> oldest_first) {
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    if (oldest_first[i].stalled && !oldest_first[i].ended) return i;
  }
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    if (!oldest_first[i].admitted && !oldest_first[i].ended) return i;
  }
  return std::nullopt;
}

}  // namespace trembit::helper::ipc
