#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/activity_log.h"
#include "ops/core_slot.h"
#include "ops/core_supervision.h"
#include "ops/launch_rules.h"
#include "ops/stderr_lines.h"
#include "trembit/os_error.h"

namespace trembit::helper::ops {
namespace {

constexpr DWORD kRelayBufferSize = 8192;
constexpr DWORD kMonitorPollMs = 500;

// True while a core monitor runs; changed only with the core slot locked.
std::atomic<bool> monitor_running{false};

std::atomic<HelperExitObserver> exit_observer{nullptr};

void relay(win::UniqueHandle read_end) noexcept {
  try {
    StderrLines lines([](std::string line) { log_activity(std::move(line)); });
    auto buffer = std::make_unique<char[]>(kRelayBufferSize);
    for (;;) {
      DWORD read = 0;
      // End of data (every write end closed) and read errors both end the relay.
      if (!::ReadFile(read_end.get(), buffer.get(), kRelayBufferSize, &read, nullptr) || read == 0) {
        lines.finish();
        return;
      }
      if (!lines.feed(std::span<const char>(buffer.get(), read))) return;
    }
  } catch (...) {
    // Out of memory while assembling a line: the relay just ends.
  }
}

[[noreturn]] void end_helper(UINT exit_code) {
  if (auto observer = exit_observer.load()) observer(exit_code);
  // At once: no service stop report, no cleanup, no static destructors that
  // other threads might still be using.
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
  ::ExitProcess(exit_code);
}

void monitor() noexcept {
  for (;;) {
    ::Sleep(kMonitorPollMs);
    UINT helper_exit_code = 1;
    {
      auto access = core_slot().lock();
      auto& record = access.record();
      if (!record) {  // the core was stopped: the helper goes on running
        monitor_running.exchange(false);
        return;
      }
      DWORD wait = ::WaitForSingleObject(record->process.get(), 0);
      if (wait == WAIT_TIMEOUT) continue;
      DWORD exit_code = 0;
      if (wait == WAIT_OBJECT_0 && ::GetExitCodeProcess(record->process.get(), &exit_code)) {
        log_activity("Core process exited: " + exit_status_text(exit_code));
        helper_exit_code = 0;
      } else {
        log_activity("Failed to monitor core process: " + os_error(::GetLastError()));
      }
      record.reset();
    }
    if (helper_exit_code == 0) log_activity("Dev helper service exiting after core exit");
    end_helper(helper_exit_code);
  }
}

}  // namespace

void set_helper_exit_observer(HelperExitObserver observer) { exit_observer.store(observer); }

void start_stderr_relay(win::UniqueHandle read_end) {
  std::thread(relay, std::move(read_end)).detach();
}

void ensure_core_monitor() {
  if (monitor_running.exchange(true)) return;
  try {
    std::thread(monitor).detach();
  } catch (...) {
    monitor_running.exchange(false);
    throw;
  }
}

}  // namespace trembit::helper::ops
