#pragma once
// The service run: everything the helper does between the service main's
// start and its end, in a fixed order: register the control handler, report
// start pending and running, load the key, serve the pipe until the listener
// fails or the stop signal is raised, clean up the core (after either),
// report stopped.
// The control manager and the pipe creation are reached through `ServiceHost`
// so the order can be checked without a control manager.
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "ipc/win/connection.h"
#include "ipc/win/pipe_instance.h"
#include "service/hub/stop_sequence.h"
#include "trembit/expected.h"

namespace trembit::helper {

enum class StatusReport { kStartPending, kRunning, kStoppedAfterStop, kStoppedAfterFailure };

// Text of a failed registration or start report.
inline constexpr char kWinapiCallError[] = "IO error in winapi call";

struct ServiceHost {
  // Registers the control handler under the service name; false on failure.
  std::function<bool(const std::wstring& service_name)> register_control_handler;
  // Sends one status report to the control manager; false on failure.
  std::function<bool(StatusReport)> report;
  // How each connection's request is answered, and how the stop is raised.
  ipc::ConnectionHooks connection;
  ipc::CreatePipeInstance create_pipe = ipc::CreateNamedPipeInstance;
  CoreCleanup core_cleanup;
  std::chrono::milliseconds cleanup_limit = kCleanupLimit;
};

// Runs the service on `io` (whose worker threads are already running) and
// blocks until it is over. Fails with the error that failed the run; the
// caller writes it to the error log.
Expected<void> RunService(asio::io_context& io, const ServiceHost& host);

}  // namespace trembit::helper
