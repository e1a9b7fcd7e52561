/*
 * Runs the service on the calling thread, from registering the control handler to the final status
 * report. The listener works on `io` and passes an error to ListenerFailure, which nudges the stop
 * signal; the blocked run then wakes, and the result of wait tells a requested stop from a
 * listener failure.
 */
#include "service/hub/service_run.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/activity_log.h"
#include "base/config.h"
#include "ipc/pipe_listener.h"
#include "service/hub/stop_signal.h"
#include "trembit/win/utf.h"

namespace trembit::helper {
namespace {

// The listener's error, handed from a runtime thread to the waiting run.
class ListenerFailure {
 public:
  void set(std::string error) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    // Set after the text and before the nudge: the woken run checks this flag, and once it is true
    // error() already holds the message.
    failed_.store(true);
    stop_signal().nudge();
  }
  bool happened() const { return failed_.load(); }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::string error_;
  std::atomic<bool> failed_{false};
};

}  // namespace

Expected<void> run_service(asio::io_context& io, const ServiceHost& host) {
  const std::wstring service_name = win::to_utf16(config::service_name());
  // Win32 service names end at the first NUL, so an embedded one would cut the name short.
  if (service_name.find(L'\0') != std::wstring::npos) return Unexpected("invalid service name: contains NUL");

  if (!host.register_control_handler(service_name)) return Unexpected(kWinapiCallError);
  if (!host.report(StatusReport::kStartPending)) return Unexpected(kWinapiCallError);
  if (!host.report(StatusReport::kRunning)) return Unexpected(kWinapiCallError);

  // Loaded before the listener starts, so that no request is handled ahead of the key.
  config::load_auth_key();
  const std::string pipe_name = config::pipe_name();

  // Shared with the listener's completion, which may run after this frame
  // has moved on.
  auto failure = std::make_shared<ListenerFailure>();
  ipc::PipeListener listener(io, pipe_name, host.connection, host.create_pipe);
  listener.start([failure](std::string error) { failure->set(std::move(error)); });

  const bool stop_requested = stop_signal().wait([&] { return failure->happened(); });
  if (!stop_requested) {
    host.report(StatusReport::kStoppedAfterFailure);
    return Unexpected(failure->error());
  }

  listener.abandon();
  run_core_cleanup(host.core_cleanup, host.cleanup_limit);
  // Follows the cleanup, whose wait cleanup_limit bounds, so a stuck core can delay this report
  // but not prevent it.
  host.report(StatusReport::kStoppedAfterStop);
  return {};
}

}  // namespace trembit::helper
