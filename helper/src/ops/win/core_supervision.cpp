#include "ops/win/core_supervision.h"

#include <windows.h>

#include <memory>

#include "base/activity_log.h"
#include "ops/launch_rules.h"
#include "ops/stderr_lines.h"
#include "trembit/win/os_error.h"

namespace trembit::helper::ops {
namespace {

constexpr DWORD kRelayBufferSize = 8192;
constexpr DWORD kMonitorPollMs = 500;

void Relay(win::UniqueHandle read_end) noexcept {
  try {
    StderrLines lines([](const std::string& line) { LogActivity(line); });
    auto buffer = std::make_unique<char[]>(kRelayBufferSize);
    for (;;) {
      DWORD read = 0;
      // End of data (every write end closed) and read errors both end the relay.
      if (!::ReadFile(read_end.get(), buffer.get(), kRelayBufferSize, &read, nullptr) || read == 0) {
        lines.Finish();
        return;
      }
      if (!lines.Feed(std::span<const char>(buffer.get(), read))) return;
    }
  } catch (...) {
    // Out of memory while assembling a line: the relay just ends.
  }
}

}  // namespace

void StartStderrRelay(win::UniqueHandle read_end) {
  std::thread(Relay, std::move(read_end)).detach();
}

CoreMonitor::~CoreMonitor() {
  if (thread_.joinable()) thread_.join();
}

void CoreMonitor::Ensure() {
  if (running_.exchange(true)) return;
  // A monitor that ended cleared the flag under the slot's lock, which the
  // caller holds now: that thread has let the lock go and only returns.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread(&CoreMonitor::Run, this);
  } catch (...) {
    running_.exchange(false);
    throw;
  }
}

void CoreMonitor::EndHelper(unsigned exit_code) const {
  if (exit_observer_ != nullptr) exit_observer_(exit_code);
  // At once: no service stop report, no cleanup, no static destructors that
  // other threads might still be using.
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
  ::ExitProcess(exit_code);
}

void CoreMonitor::Run() noexcept {
  for (;;) {
    ::Sleep(kMonitorPollMs);
    UINT helper_exit_code = 1;
    {
      auto access = slot_.Lock();
      auto& record = access.Record();
      if (!record) {  // the core was stopped: the helper goes on running
        running_.exchange(false);
        return;
      }
      DWORD wait = ::WaitForSingleObject(record->process.get(), 0);
      if (wait == WAIT_TIMEOUT) continue;
      DWORD exit_code = 0;
      if (wait == WAIT_OBJECT_0 && ::GetExitCodeProcess(record->process.get(), &exit_code)) {
        LogActivity("Core process exited: " + ExitStatusText(exit_code));
        helper_exit_code = 0;
      } else {
        LogActivity("Failed to monitor core process: " + OsError(::GetLastError()));
      }
      record.reset();
    }
    if (helper_exit_code == 0) LogActivity("Dev helper service exiting after core exit");
    EndHelper(helper_exit_code);
  }
}

}  // namespace trembit::helper::ops
