#include "ipc/win/pipe_listener.h"

#include <sddl.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/activity_log.h"
#include "ipc/win/connection_watch.h"
#include "ipc/win/io_error.h"
#include "ipc/win/waiting_instance.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"

namespace trembit::helper::ipc {
namespace {

constexpr DWORD kRetryPauseMs = 100;

// Appends "<prefix><text>"; a line lost to a lack of memory must not end the
// listener.
void LogLine(std::string_view prefix, std::string_view text, LineOrigin origin = LineOrigin::kService) noexcept {
  try {
    LogActivity(std::string(prefix).append(text), origin);
  } catch (...) {}
}

// The same for a failure that repeats every retry pause while it lasts: at
// most one line of each a second.
void LogRepeating(std::string_view prefix, std::string_view text) noexcept {
  try {
    GetActivityLog().AppendRepeating(std::string(prefix).append(text));
  } catch (...) {}
}

std::shared_ptr<const ConnectionHooks> WithLargeAnswersStrand(asio::io_context& io, ConnectionHooks hooks) {
  if (!hooks.large_answers) hooks.large_answers.emplace(asio::make_strand(io));
  return std::make_shared<const ConnectionHooks>(std::move(hooks));
}

}  // namespace

PipeListener::PipeListener(asio::io_context& io, std::string_view pipe_name, ConnectionHooks hooks,
                           CreatePipeInstance create, PipeOwnerCheck owned_by_local_system)
    : io_(io),
      pipe_name_(ToUtf16Lossy(pipe_name)),
      hooks_(WithLargeAnswersStrand(io, std::move(hooks))),
      create_(std::move(create)),
      owned_by_local_system_(std::move(owned_by_local_system)),
      abandoned_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!abandoned_) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEventW");
}

PipeListener::~PipeListener() {
  Abandon();
}

void PipeListener::Start(std::function<void(std::string)> on_failure) {
  thread_ = std::thread([this, on_failure = std::move(on_failure)] {
    Expected<void> listened;
    try {
      listened = Listen();
    } catch (const std::exception& e) {
      listened = Unexpected(e.what());
    } catch (...) {
      listened = Unexpected("unknown failure");
    }
    if (!listened && ::WaitForSingleObject(abandoned_.get(), 0) != WAIT_OBJECT_0) on_failure(listened.error());
  });
}

void PipeListener::Abandon() {
  if (!thread_.joinable()) return;
  ::SetEvent(abandoned_.get());
  thread_.join();
}

bool PipeListener::PauseUnlessAbandoned() {
  return ::WaitForSingleObject(abandoned_.get(), kRetryPauseMs) == WAIT_TIMEOUT;
}

void PipeListener::HandOver(WaitingInstance& instance) {
  asio::windows::stream_handle pipe = instance.Take();
  const auto connected_at = std::chrono::steady_clock::now();
  try {
    asio::co_spawn(io_, ServeConnection(std::move(pipe), hooks_, connected_at), asio::detached);
  } catch (const std::bad_alloc&) {
    // No memory for the task: this client is dropped, the listener goes on.
    LogLine("IPC connection error: ", "out of memory", LineOrigin::kUnadmitted);
  } catch (const std::exception& e) {
    LogLine("IPC connection error: ", e.what(), LineOrigin::kUnadmitted);
  }
}

Expected<void> PipeListener::Listen() {
  StartConnectionWatch();
  win::UniqueLocal<void> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, descriptor.put(),
                                                              nullptr)) {
    return UnexpectedLastError();
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};

  std::vector<std::unique_ptr<WaitingInstance>> waiting;
  waiting.reserve(kWaitingInstances);
  bool first = true;
  // Creates instances until kWaitingInstances wait. Fails with the error that
  // ends the listener (the first instance cannot be made); a later failure
  // is logged, and the next wait times out after the pause to retry.
  auto top_up = [&]() -> Expected<void> {
    while (waiting.size() < kWaitingInstances) {
      auto create = [&] {
        if (first) return CreateFirstInstance(create_, owned_by_local_system_, pipe_name_, &security);
        return create_(pipe_name_, kOpenMode, kPipeMode, &security);
      };
      Expected<std::unique_ptr<WaitingInstance>> made = Unexpected("out of memory");
      try {
        made = WaitingInstance::Start(io_, create);
      } catch (const std::bad_alloc&) {
        // Counts as a failed creation: retried after the pause.
      }
      if (!made) {
        // A first instance that cannot be made means the name is unusable or
        // already served by someone else: the listener gives up.
        if (first) return Unexpected(std::move(made).error());
        LogRepeating("Failed to create pipe instance: ", made.error());
        return {};
      }
      first = false;
      waiting.push_back(std::move(made).value());
    }
    return {};
  };

  for (;;) {
    try {
      if (auto topped_up = top_up(); !topped_up) return topped_up;

      // Fixed storage: waiting allocates nothing.
      std::array<HANDLE, kWaitingInstances + 1> events{abandoned_.get()};
      DWORD count = 1;
      for (const auto& instance : waiting) events[count++] = instance->Event();
      // Short of instances: wake after the retry pause to create the missing ones.
      const DWORD timeout = waiting.size() < kWaitingInstances ? kRetryPauseMs : INFINITE;
      const DWORD woken = ::WaitForMultipleObjects(count, events.data(), FALSE, timeout);
      if (woken == WAIT_OBJECT_0) return {};
      if (woken == WAIT_TIMEOUT) continue;
      if (woken == WAIT_FAILED || woken >= WAIT_OBJECT_0 + count) {
        return UnexpectedOsError(woken == WAIT_FAILED ? ::GetLastError() : ERROR_INVALID_FUNCTION);
      }

      std::unique_ptr<WaitingInstance> connected = std::move(waiting[woken - WAIT_OBJECT_0 - 1]);
      waiting.erase(waiting.begin() + (woken - WAIT_OBJECT_0 - 1));
      if (const std::error_code error = connected->ConnectResult()) {
        LogRepeating("IPC connect error: ", DescribeError(error));
        connected.reset();
        if (!PauseUnlessAbandoned()) return {};
        continue;
      }
      // The replacement exists before the connected instance leaves the listener.
      if (auto topped_up = top_up(); !topped_up) return topped_up;
      HandOver(*connected);
    } catch (const std::bad_alloc&) {
      // Out of memory between instances: pause and go on; the waiting
      // instances keep serving meanwhile.
      if (!PauseUnlessAbandoned()) return {};
    }
  }
}

}  // namespace trembit::helper::ipc
