#include "service/hub/win/service_run.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/activity_log.h"
#include "base/config.h"
#include "ipc/win/pipe_listener.h"
#include "service/hub/stop_signal.h"
#include "trembit/utf.h"

namespace trembit::helper {
namespace {

// The listener's error, handed from a runtime thread to the waiting run.
class ListenerFailure {
 public:
  void Set(std::string error) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    failed_.store(true);
    GetStopSignal().Nudge();
  }
  bool Happened() const { return failed_.load(); }
  std::string Error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::string error_;
  std::atomic<bool> failed_{false};
};

}  // namespace

Expected<void> RunService(asio::io_context& io, const ServiceHost& host) {
  const std::wstring service_name = ToUtf16Lossy(config::ServiceName());
  if (service_name.find(L'\0') != std::wstring::npos) return Unexpected("invalid service name: contains NUL");

  if (!host.register_control_handler(service_name)) return Unexpected(kWinapiCallError);
  if (!host.report(StatusReport::kStartPending)) return Unexpected(kWinapiCallError);
  if (!host.report(StatusReport::kRunning)) return Unexpected(kWinapiCallError);

  config::LoadAuthKey();
  const std::string pipe_name = config::PipeName();

  // Shared with the listener's completion, which may run after this frame
  // has moved on.
  auto failure = std::make_shared<ListenerFailure>();
  ipc::PipeListener listener(io, pipe_name, host.connection, host.create_pipe);
  listener.Start([failure](std::string error) { failure->Set(std::move(error)); });

  const bool stop_requested = GetStopSignal().Wait([&] { return failure->Happened(); });
  // Both ways out clean the core up: a core started before the listener
  // failed must not outlive the service either.
  listener.Abandon();
  RunCoreCleanup(host.core_cleanup, host.cleanup_limit);
  if (!stop_requested) {
    host.report(StatusReport::kStoppedAfterFailure);
    return Unexpected(failure->Error());
  }
  host.report(StatusReport::kStoppedAfterStop);
  return {};
}

}  // namespace trembit::helper
