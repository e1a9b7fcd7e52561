#include "service/windows/service_main.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.h"
#include "ops/core_slot.h"
#include "ops/expected_core_digest.h"
#include "ops/service_operations.h"
#include "rpc/dispatcher.h"
#include "rpc/exchange.h"
#include "service/hub/service_run.h"
#include "service/hub/stop_signal.h"
#include "service/windows/control_handler.h"
#include "service/windows/error_log.h"
#include "service/windows/runtime.h"
#include "service/windows/status_report.h"

namespace trembit::helper {
namespace {

class ServiceMainLatch {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --active_;
    }
    done_.notify_all();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [&] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int active_ = 0;
};

ServiceMainLatch& latch() {
  static ServiceMainLatch instance;
  return instance;
}

struct LatchScope {
  LatchScope() { latch().enter(); }
  ~LatchScope() { latch().leave(); }
};

ServiceHost control_manager_host(rpc::Dispatcher& dispatcher) {
  ServiceHost host;
  host.register_control_handler = [](const std::wstring& name) {
    SERVICE_STATUS_HANDLE handle =
        ::RegisterServiceCtrlHandlerExW(name.c_str(), service_control_entry, nullptr);
    if (handle == nullptr) return false;
    status_handle().set_once(handle);
    return true;
  };
  host.report = [](StatusReport report) {
    return set_service_status(status_handle().get(), make_status(report));
  };
  host.connection.answer = [&dispatcher](std::string_view payload) {
    return rpc::answer_payload(payload, dispatcher);
  };
  host.connection.raise_stop = [] { stop_signal().raise(); };
  host.core_cleanup = [] { return ops::stop_core(); };
  return host;
}

// Writes a failed run's error-log line, then ends the process.
[[noreturn]] void finish(const Expected<void>& run) {
  if (!run) write_error_log(run.error());
  end_process(0);
}

}  // namespace

// The arguments carry nothing the helper uses.
void WINAPI service_main(DWORD, LPWSTR*) {
  LatchScope scope;
  try {
    std::unique_ptr<rpc::CoreOperations> operations = ops::make_core_operations();
    std::optional<Runtime> runtime;
    try {
      runtime.emplace();
    } catch (...) {
      return;  // no runtime, no report: the control manager times the start out
    }
    rpc::Dispatcher dispatcher(std::string(ops::expected_core_digest()), *operations,
                               runtime->blocking_pool().get_executor());
    // The runtime, the dispatcher and the operations are never torn down: a
    // worker may still be blocked inside them (a core start waiting for a
    // file, a core that does not end), and shutting the runtime down would
    // wait for it. The process ends instead, right after the stopped report.
    finish(run_service(runtime->io(), control_manager_host(dispatcher)));
  } catch (const std::exception& e) {
    finish(Unexpected(e.what()));
  }
}

void wait_for_service_main(std::chrono::milliseconds limit) { latch().wait(limit); }

void end_process(UINT code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  // TerminateProcess on the own process does not return; ExitProcess is the
  // fallback should it ever fail.
  ::ExitProcess(code);
}

}  // namespace trembit::helper
