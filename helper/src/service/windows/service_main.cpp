#include "service/windows/service_main.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "ops/expected_core_digest.h"
#include "ops/win/core_supervisor.h"
#include "ops/win/service_operations.h"
#include "rpc/dispatcher.h"
#include "rpc/exchange.h"
#include "service/hub/win/service_run.h"
#include "service/windows/control_handler.h"
#include "service/windows/error_log.h"
#include "service/windows/runtime.h"
#include "service/windows/status_report.h"
#include "trembit/expected.h"

namespace trembit::helper {
namespace {

class ServiceMainLatch {
 public:
  void Enter() {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  void Leave() {
    {
      std::lock_guard lock(mutex_);
      --active_;
    }
    done_.notify_all();
  }
  void Wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [&] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int active_ = 0;
};

ServiceMainLatch& Latch() {
  static ServiceMainLatch instance;
  return instance;
}

struct LatchScope {
  LatchScope() { Latch().Enter(); }
  ~LatchScope() { Latch().Leave(); }
};

ServiceHost ControlManagerHost(rpc::Dispatcher& dispatcher, ops::CoreSupervisor& core) {
  ServiceHost host;
  host.register_control_handler = [](const std::wstring& name) {
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name.c_str(), ServiceControlEntry, nullptr);
    if (handle == nullptr) return false;
    StatusHandle().SetOnce(handle);
    return true;
  };
  host.report = [](StatusReport report) { return SendServiceStatus(StatusHandle().Get(), MakeStatus(report)); };
  host.connection.screen = [&dispatcher](std::string_view payload, std::uint64_t arrived_filetime) {
    return rpc::ScreenPayload(payload, arrived_filetime, dispatcher);
  };
  host.connection.serve = [&dispatcher](rpc::HelperRequest request) {
    return rpc::ServeAdmitted(std::move(request), dispatcher);
  };
  host.connection.raise_stop = [] { ServiceControlHandler().StopFromRequest(); };
  host.core_cleanup = [&core] {
    core.StopForServiceStop();
    return Expected<void>();
  };
  return host;
}

// Writes a failed run's error-log line, then ends the process.
[[noreturn]] void Finish(const Expected<void>& run) {
  if (!run) WriteErrorLog(run.error());
  EndProcess(0);
}

}  // namespace

// The arguments carry nothing the helper uses.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  LatchScope scope;
  // Outside the try: a run that ends in an exception ends the process with
  // the core's state untouched, as every other run does.
  ops::CoreSupervisor core;
  try {
    ops::ServiceOperations operations(core);
    std::optional<Runtime> runtime;
    try {
      runtime.emplace();
    } catch (...) {
      return;  // no runtime, no report: the control manager times the start out
    }
    rpc::Dispatcher dispatcher(std::string(ops::ExpectedCoreDigest()), operations,
                               runtime->BlockingPool().get_executor());
    // The runtime, the dispatcher, the operations and the core's supervisor
    // are never torn down: a worker may still be blocked inside them (a core
    // start waiting for a file, a core that does not end), and shutting the
    // runtime down would wait for it. The process ends instead, right after
    // the stopped report.
    Finish(RunService(runtime->Io(), ControlManagerHost(dispatcher, core)));
  } catch (const std::exception& e) {
    Finish(Unexpected(e.what()));
  }
}

void WaitForServiceMain(std::chrono::milliseconds limit) {
  Latch().Wait(limit);
}

void EndProcess(UINT code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  // TerminateProcess on the own process does not return; ExitProcess is the
  // fallback should it ever fail.
  ::ExitProcess(code);
}

}  // namespace trembit::helper
