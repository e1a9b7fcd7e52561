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
  signal.raise();
  signal.raise();  // still one notice
  EXPECT_TRUE(signal.wait(kNever));
  // No notice left: the next wait returns only through give_up.
  EXPECT_FALSE(signal.wait([] { return true; }));
}

TEST(StopSignalTest, RaiseWakesAWaitingRun) {
  StopSignal signal;
  auto waiting = std::async(std::launch::async, [&] { return signal.wait(kNever); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  signal.raise();
  EXPECT_TRUE(waiting.get());
}

TEST(StopSignalTest, NudgeMakesTheRunRecheckItsOtherCondition) {
  StopSignal signal;
  std::atomic<bool> failed{false};
  auto waiting = std::async(std::launch::async, [&] { return signal.wait([&] { return failed.load(); }); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  failed = true;
  signal.nudge();
  EXPECT_FALSE(waiting.get());
}

std::string last_line() { return activity_log().copy().back(); }

TEST(CoreCleanupTest, EachOutcomeLogsItsLine) {
  run_core_cleanup([] { return Expected<void>(); }, 2000ms);
  EXPECT_EQ(last_line(), "Core cleanup completed");

  run_core_cleanup([]() -> Expected<void> { return Unexpected("Access denied. (os error 5)"); }, 2000ms);
  EXPECT_EQ(last_line(), "Core cleanup reported error during stop: Access denied. (os error 5)");

  run_core_cleanup([]() -> Expected<void> { throw std::runtime_error("gone"); }, 2000ms);
  EXPECT_EQ(last_line(), "Core cleanup thread ended without reporting a result");
}

TEST(CoreCleanupTest, HangingCleanupIsLeftBehindAfterTheLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto start = std::chrono::steady_clock::now();
  run_core_cleanup([released] {
    released.wait();
    return Expected<void>();
  }, 200ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(last_line(), "Core cleanup did not finish within 200ms; reporting Stopped anyway");
  EXPECT_GE(waited, 200ms);
  release.set_value();
}

TEST(CoreCleanupTest, LimitIsWrittenInSecondsOrMilliseconds) {
  EXPECT_EQ(format_limit(kCleanupLimit), "5s");
  EXPECT_EQ(format_limit(1500ms), "1.5s");
  EXPECT_EQ(format_limit(250ms), "250ms");
}

}  // namespace
}  // namespace trembit::helper
