/*
 * Checks the rules that decide when a connection is ended, using plain values in place of pipes,
 * threads and real waiting. One group of tests drives a ConnectionMarks through phases, sweeps and
 * cuts at invented times; its state carries over from call to call, so the order of the steps is
 * part of what is tested. Another checks how a finished operation is judged against the mark left
 * meanwhile. The last two hand the planners lists of Standing values, oldest first, and compare
 * the list positions they choose to cut.
 */
#include "ipc/connection_marks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace trembit::helper::ipc {
namespace {

using Clock = ConnectionMarks::Clock;
using std::chrono::milliseconds;

// The added hour keeps At(0) distinct from a default time_point, so time 0 in a test cannot pass
// for an unset one.
Clock::time_point At(int ms) {
  return Clock::time_point{} + std::chrono::hours(1) + milliseconds(ms);
}

// One step on a connection's marks and what it must give.
struct Step {
  enum class Op { kEnter, kSweep, kEnd } op;
  Phase phase = Phase::kRequest;   // kEnter
  std::optional<int> at_ms = {};   // kEnter: the deadline (none: disarmed); kSweep: the time
  EndMark mark = EndMark::kNone;   // kEnd: the mark to set
  bool cancel = false;             // kSweep, kEnd: whether the caller must cancel now
  EndMark ended = EndMark::kNone;  // the mark afterwards
};

// Entering a phase normally leaves no mark, even after a missed deadline, hence the default. A
// case passes `ended` only where a cut made earlier must survive.
Step Enter(Phase phase, std::optional<int> deadline_ms, EndMark ended = EndMark::kNone) {
  return {.op = Step::Op::kEnter, .phase = phase, .at_ms = deadline_ms, .ended = ended};
}
Step Sweep(int now_ms, bool cancel, EndMark ended) {
  return {.op = Step::Op::kSweep, .at_ms = now_ms, .cancel = cancel, .ended = ended};
}
Step End(EndMark mark, bool cancel, EndMark ended) {
  return {.op = Step::Op::kEnd, .mark = mark, .cancel = cancel, .ended = ended};
}

TEST(ConnectionMarks, DeadlinesAndCutsMarkOnceAndOnlyArmingClearsADeadline) {
  // The bound is inclusive: a deadline of 10 is not yet passed at 9, but is at 10. In the second
  // case the sweep at 10 marks kDeadline, entering kReply with deadline 20 wipes that mark, the
  // sweep at 15 finds nothing and the one at 20 marks afresh.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a passed deadline is marked, and cancelled, once",
       {Enter(Phase::kRequest, 10), Sweep(9, false, EndMark::kNone), Sweep(10, true, EndMark::kDeadline),
        Sweep(500, false, EndMark::kDeadline)}},
      {"arming clears the mark of a deadline that passed while the I/O completed",
       {Enter(Phase::kRequest, 10), Sweep(10, true, EndMark::kDeadline), Enter(Phase::kReply, 20),
        Sweep(15, false, EndMark::kNone), Sweep(20, true, EndMark::kDeadline)}},
      {"a phase without a deadline never expires",
       {Enter(Phase::kRequest, 10), Enter(Phase::kHandling, std::nullopt), Sweep(1000, false, EndMark::kNone)}},
      {"a cut outlives arming, and later marks do not replace it",
       {Enter(Phase::kRequest, 10), End(EndMark::kConnectionCap, true, EndMark::kConnectionCap),
        Enter(Phase::kReply, 20, EndMark::kConnectionCap), Sweep(30, false, EndMark::kConnectionCap),
        End(EndMark::kByteBudget, false, EndMark::kConnectionCap)}},
      {"a deadline marked first is not marked again by a cut",
       {Enter(Phase::kReply, 10), Sweep(10, true, EndMark::kDeadline),
        End(EndMark::kByteBudget, false, EndMark::kDeadline)}},
      {"a taken reply ends the wait for the client",
       {Enter(Phase::kDraining, 10), End(EndMark::kReplyTaken, true, EndMark::kReplyTaken),
        Sweep(10, false, EndMark::kReplyTaken)}},
  };
  for (const auto& c : cases) {
    ConnectionMarks marks;
    int n = 0;
    for (const Step& step : c.steps) {
      ++n;
      switch (step.op) {
        case Step::Op::kEnter:
          // Having no deadline replaces the earlier one rather than keeping it: in the third case
          // 10 was armed first, yet a sweep at 1000 finds nothing.
          marks.Enter(step.phase, step.at_ms ? std::optional(At(*step.at_ms)) : std::nullopt);
          EXPECT_EQ(marks.CurrentPhase(), step.phase) << c.name << ", step " << n;
          break;
        case Step::Op::kSweep:
          // A sweep step must carry a time, since it is dereferenced unchecked; the Sweep helper
          // takes a plain int and so supplies it.
          EXPECT_EQ(marks.Sweep(At(*step.at_ms)), step.cancel) << c.name << ", step " << n;
          break;
        case Step::Op::kEnd:
          EXPECT_EQ(marks.End(step.mark), step.cancel) << c.name << ", step " << n;
          break;
      }
      // Compared after every step, so a mark set or cleared too early shows at the step that did
      // it, not at the end of the case.
      EXPECT_EQ(marks.Ended(), step.ended) << c.name << ", step " << n;
    }
  }
}

// Success wins over any mark. A failure counts as kEnded only if the operation was aborted and a
// mark explains why; an abort without a mark, or another error despite one, is kFailed.
TEST(ConnectionMarks, ACompletedOperationCountsWhateverWasMarkedMeanwhile) {
  const struct {
    bool succeeded;
    bool aborted;
    EndMark ended;
    IoOutcome outcome;
  } cases[] = {
      {.succeeded = true, .aborted = false, .ended = EndMark::kNone, .outcome = IoOutcome::kDone},
      {.succeeded = true, .aborted = false, .ended = EndMark::kDeadline, .outcome = IoOutcome::kDone},
      {.succeeded = false, .aborted = true, .ended = EndMark::kDeadline, .outcome = IoOutcome::kEnded},
      {.succeeded = false, .aborted = true, .ended = EndMark::kByteBudget, .outcome = IoOutcome::kEnded},
      {.succeeded = false, .aborted = true, .ended = EndMark::kNone, .outcome = IoOutcome::kFailed},
      {.succeeded = false, .aborted = false, .ended = EndMark::kDeadline, .outcome = IoOutcome::kFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeIo(c.succeeded, c.aborted, c.ended), c.outcome)
        << c.succeeded << c.aborted << static_cast<int>(c.ended);
  }
}

// A connection waits on its client (reading its request, writing its reply
// or waiting for it to be read) and stalls once it has waited kStallTime
// without a byte; a phase that waits on the service never stalls.
TEST(ConnectionMarks, AConnectionStallsOnlyWhileItWaitsOnItsClient) {
  // At() reads this count as milliseconds, so the boundary checks below rely on kStallTime being
  // counted in them.
  const auto stall = static_cast<int>(kStallTime.count());
  ConnectionMarks marks;
  marks.Enter(Phase::kRequest, std::nullopt, At(0));
  EXPECT_FALSE(marks.Stalled(At(stall - 1)));
  EXPECT_TRUE(marks.Stalled(At(stall)));
  marks.WaitOnClient(At(stall));  // a read completed: the wait starts again
  EXPECT_FALSE(marks.Stalled(At(2 * stall - 1)));
  // The list is written by hand: a new phase that waits on the service is covered only once it is
  // added here.
  for (const Phase served : {Phase::kRequestRoom, Phase::kScreening, Phase::kHandling, Phase::kReplyRoom}) {
    marks.Enter(served, std::nullopt, At(0));
    EXPECT_FALSE(marks.Stalled(At(100 * stall))) << static_cast<int>(served);
  }
  // The wait runs from the time given on entry, so exactly one kStallTime later it has stalled.
  marks.Enter(Phase::kDraining, std::nullopt, At(10 * stall));
  EXPECT_TRUE(marks.Stalled(At(11 * stall)));
}

// Connections oldest first, as the watch lists them.
Standing Stalled(std::size_t held, bool admitted = false) {
  return {.stalled = true, .admitted = admitted, .held = held};
}
Standing Stranger(std::size_t held) {  // not admitted, not stalled: uploading, waiting or screened
  return {.held = held};
}
Standing Served(std::size_t held) {  // an admitted request being answered
  return {.admitted = true, .held = held};
}
// Its bytes count toward a shortfall, but it is not chosen as a victim again.
Standing Cut(std::size_t held) {
  return {.stalled = true, .ended = true, .held = held};
}
Standing Asking(std::size_t held = 0) {
  return {.held = held, .requester = true};
}

// For the admitted reply short of 120, the staller at position 2 gives 50, leaving 70; the
// stranger at 0 gives 100, so the one at 3 is spared. Bytes on their way are subtracted first:
// with 50 coming, one staller of 100 covers the remaining 70.
TEST(ConnectionMarks, StallersPayForRoomAndForAKeyHoldersReplyStrangersToo) {
  const struct {
    const char* name;
    std::vector<Standing> oldest_first;
    std::size_t shortfall;
    bool admitted;
    // With kNoRoom the victims are empty: a staller holding 10 is not cut for a shortfall of 80,
    // as that would gain nothing.
    RoomVerdict verdict;
    // Positions in `oldest_first`, the requester's included, in the order of cutting: stallers
    // come before strangers, so {2, 0} is not sorted.
    std::vector<std::size_t> victims;
  } cases[] = {
      {"the oldest staller pays", {Stalled(100), Stalled(100), Asking(50)}, 80, false, RoomVerdict::kRoomComing, {0}},
      {"as many stallers as it takes, older or newer",
       {Stalled(50), Stranger(500), Asking(), Stalled(50)},
       80,
       false,
       RoomVerdict::kRoomComing,
       {0, 3}},
      {"a stranger's request never cuts another stranger that is not stalled",
       {Stranger(500), Stalled(10), Asking()},
       80,
       false,
       RoomVerdict::kNoRoom,
       {}},
      {"an admitted reply cuts stallers first, then strangers, oldest first",
       {Stranger(100), Served(900), Stalled(50), Stranger(100), Asking()},
       120,
       true,
       RoomVerdict::kRoomComing,
       {2, 0}},
      {"an admitted reply never cuts another that is being served",
       {Served(900), Stranger(10), Asking()},
       80,
       true,
       RoomVerdict::kNoRoom,
       {}},
      {"a key holder that stalls pays like anyone",
       {Stalled(100, true), Asking()},
       80,
       false,
       RoomVerdict::kRoomComing,
       {0}},
      {"bytes of connections already cut are on their way",
       {Cut(100), Stalled(100), Asking()},
       80,
       false,
       RoomVerdict::kRoomComing,
       {}},
      {"what is on its way counts first",
       {Cut(50), Stalled(100), Stalled(100), Asking()},
       120,
       false,
       RoomVerdict::kRoomComing,
       {1}},
      {"stallers holding nothing are left alone",
       {Stalled(0), Stalled(100), Asking()},
       80,
       false,
       RoomVerdict::kRoomComing,
       {1}},
  };
  for (const auto& c : cases) {
    const RoomPlan plan = PlanRoom(c.oldest_first, c.shortfall, c.admitted);
    EXPECT_EQ(plan.verdict, c.verdict) << c.name;
    EXPECT_EQ(plan.victims, c.victims) << c.name;
  }
}

TEST(ConnectionMarks, AtTheCapAStallerOrTheOldestStrangerIsCutNotTheNewcomer) {
  // Neither stalled nor admitted, it ranks as the youngest stranger, and is therefore chosen only
  // when no staller or older stranger is left.
  const Standing newcomer{};
  const struct {
    const char* name;
    std::vector<Standing> oldest_first;
    // A slot is needed here, not bytes, so a staller holding nothing is still a victim. In the
    // first case position 3 is taken although the stranger at 2 is older.
    std::optional<std::size_t> victim;
  } cases[] = {
      {"the oldest staller", {Served(0), Cut(0), Stranger(0), Stalled(0), Stalled(0), newcomer}, 3},
      {"else the oldest stranger, whatever it does", {Served(0), Stranger(10), Stranger(0), newcomer}, 1},
      {"the newcomer when every other is being served", {Served(0), Served(0), newcomer}, 2},
      {"nobody to cut", {Served(0), Cut(0)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanCapCut(c.oldest_first), c.victim) << c.name;
}

}  // namespace
}  // namespace trembit::helper::ipc
