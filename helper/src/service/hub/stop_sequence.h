#pragma once
// The stop sequence's core cleanup: the cleanup runs on a thread of its own
// and the service run waits for its outcome at most for the time limit, on
// its own thread, so a stuck core or a busy runtime cannot hold the stop. The
// result is one activity-log line; the service reports stopped whatever it was.
#include <chrono>
#include <functional>
#include <string>

#include "trembit/expected.h"

namespace trembit::helper {

inline constexpr std::chrono::milliseconds kCleanupLimit{5000};

// Blocking; succeeds or fails with the error text.
using CoreCleanup = std::function<Expected<void>()>;

// Starts the cleanup thread (never joined), waits for its outcome until
// `limit` has passed since its start, and appends one of:
//   "Core cleanup completed"
//   "Core cleanup reported error during stop: <text>"
//   "Core cleanup did not finish within 5s; reporting Stopped anyway"
//   "Core cleanup thread ended without reporting a result"
void RunCoreCleanup(CoreCleanup cleanup, std::chrono::milliseconds limit = kCleanupLimit);

// 5000 ms -> "5s", 250 ms -> "250ms", 1500 ms -> "1.5s"
std::string FormatLimit(std::chrono::milliseconds limit);

}  // namespace trembit::helper
