#include "service/hub/stop_sequence.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "base/activity_log.h"

namespace trembit::helper {

std::string FormatLimit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "s";
}

void RunCoreCleanup(CoreCleanup cleanup, std::chrono::milliseconds limit) {
  std::promise<Expected<void>> sender;
  std::future<Expected<void>> receiver = sender.get_future();
  try {
    // An exception inside the cleanup drops the sender unsent; the receiver
    // then sees a broken promise.
    std::thread([cleanup = std::move(cleanup), sender = std::move(sender)]() mutable {
      try {
        sender.set_value(cleanup());
      } catch (...) {}
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be started; the sender went down with it, which
    // reads like a thread that ended without a result.
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;

  if (receiver.wait_until(deadline) != std::future_status::ready) {
    LogActivity("Core cleanup did not finish within " + FormatLimit(limit) + "; reporting Stopped anyway");
    return;
  }
  try {
    const Expected<void> outcome = receiver.get();
    LogActivity(outcome ? std::string("Core cleanup completed")
                        : "Core cleanup reported error during stop: " + outcome.error());
  } catch (const std::future_error&) {
    LogActivity("Core cleanup thread ended without reporting a result");
  }
}

}  // namespace trembit::helper
