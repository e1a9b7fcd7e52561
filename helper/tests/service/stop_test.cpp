#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/activity_log.h"
#include "service/hub/stop_sequence.h"
#include "service/hub/stop_signal.h"

namespace trembit::helper {
namespace {

using namespace std::chrono_literals;

const auto kNever = [] { return false; };

TEST(StopSignalTest, StoredNoticeIsConsumedOnce) {
  StopSignal signal;
  signal.Raise();
  signal.Raise();  // still one notice
  EXPECT_TRUE(signal.Wait(kNever));
  // No notice left: the next wait returns only through give_up.
  EXPECT_FALSE(signal.Wait([] { return true; }));
}

TEST(StopSignalTest, RaiseWakesAWaitingRun) {
  StopSignal signal;
  auto waiting = std::async(std::launch::async, [&] { return signal.Wait(kNever); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  signal.Raise();
  EXPECT_TRUE(waiting.get());
}

TEST(StopSignalTest, NudgeMakesTheRunRecheckItsOtherCondition) {
  StopSignal signal;
  std::atomic<bool> failed{false};
  auto waiting = std::async(std::launch::async, [&] { return signal.Wait([&] { return failed.load(); }); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  failed = true;
  signal.Nudge();
  EXPECT_FALSE(waiting.get());
}

std::string LastLine() {
  return GetActivityLog().Copy().back();
}

TEST(CoreCleanupTest, EachOutcomeLogsItsLine) {
  RunCoreCleanup([] { return Expected<void>(); }, 2000ms);
  EXPECT_EQ(LastLine(), "Core cleanup completed");

  RunCoreCleanup([]() -> Expected<void> { return Unexpected("Access denied. (os error 5)"); }, 2000ms);
  EXPECT_EQ(LastLine(), "Core cleanup reported error during stop: Access denied. (os error 5)");

  RunCoreCleanup([]() -> Expected<void> { throw std::runtime_error("gone"); }, 2000ms);
  EXPECT_EQ(LastLine(), "Core cleanup thread ended without reporting a result");
}

TEST(CoreCleanupTest, HangingCleanupIsLeftBehindAfterTheLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto start = std::chrono::steady_clock::now();
  RunCoreCleanup(
      [released] {
        released.wait();
        return Expected<void>();
      },
      200ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(LastLine(), "Core cleanup did not finish within 200ms; reporting Stopped anyway");
  EXPECT_GE(waited, 200ms);
  release.set_value();
}

TEST(CoreCleanupTest, LimitIsWrittenInSecondsOrMilliseconds) {
  EXPECT_EQ(FormatLimit(kCleanupLimit), "5s");
  EXPECT_EQ(FormatLimit(1500ms), "1.5s");
  EXPECT_EQ(FormatLimit(250ms), "250ms");
}

}  // namespace
}  // namespace trembit::helper
