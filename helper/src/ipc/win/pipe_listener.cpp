#include "ipc/win/pipe_listener.h"

#include <sddl.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <exception>
#include <mutex>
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
#include "trembit/win/owners.h"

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

win::UniqueHandle NewEvent(BOOL manual_reset) {
  win::UniqueHandle event(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
  if (!event) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEventW");
  return event;
}

}  // namespace

// What the listener's thread and the workers that take connects share: the
// waiting instances, the security descriptor they are created with and the
// events that wake the listener. Held by every pending connect as well, so a
// connect that completes after the listener is gone still finds it.
class ListenerState : public std::enable_shared_from_this<ListenerState> {
 public:
  ListenerState(asio::io_context& io, std::wstring pipe_name, std::shared_ptr<const ConnectionHooks> hooks,
                CreatePipeInstance create, PipeOwnerCheck owned_by_local_system)
      : io_(io),
        pipe_name_(std::move(pipe_name)),
        hooks_(std::move(hooks)),
        create_(std::move(create)),
        owned_by_local_system_(std::move(owned_by_local_system)),
        abandoned_(NewEvent(TRUE)),
        wanted_(NewEvent(FALSE)) {}

  HANDLE AbandonedEvent() const { return abandoned_.get(); }
  HANDLE WantedEvent() const { return wanted_.get(); }

  Expected<void> MakeDescriptor() {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, descriptor_.put(),
                                                                nullptr)) {
      return UnexpectedLastError();
    }
    security_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
    return {};
  }

  // Creates one instance (the listener run's first with `first`), lists it
  // and starts its connect. Fails with the creation's error.
  Expected<void> AddInstance(bool first) {
    auto create = [&] {
      if (first) return CreateFirstInstance(create_, owned_by_local_system_, pipe_name_, &security_);
      return create_(pipe_name_, kOpenMode, kPipeMode, &security_);
    };
    auto made = WaitingInstance::Create(io_, create);
    if (!made) return Unexpected(std::move(made).error());
    std::shared_ptr<WaitingInstance> instance = std::move(made).value();
    {
      std::lock_guard lock(mutex_);
      if (abandoned_flag_) {
        instance->Close();
        return {};
      }
      // Listed before its connect starts: the connect may complete, on a
      // worker, before BeginConnect returns.
      waiting_.push_back(instance);
    }
    instance->BeginConnect([self = shared_from_this()](const std::shared_ptr<WaitingInstance>& connected,
                                                       std::error_code error) { self->OnConnect(connected, error); });
    return {};
  }

  // How many instances wait; none more are wanted once abandoned.
  std::size_t Wanted() {
    std::lock_guard lock(mutex_);
    return abandoned_flag_ ? 0 : kWaitingInstances - std::min(kWaitingInstances, waiting_.size());
  }

  // Whether a connect failed since the last call: the listener pauses then.
  bool TakeConnectFailure() { return connect_failed_.exchange(false); }

  void Abandon() {
    std::vector<std::shared_ptr<WaitingInstance>> waiting;
    {
      std::lock_guard lock(mutex_);
      abandoned_flag_ = true;
      waiting.swap(waiting_);
    }
    for (const auto& instance : waiting) instance->Close();
    ::SetEvent(abandoned_.get());
  }

 private:
  // On the worker that took the connect's completion.
  void OnConnect(const std::shared_ptr<WaitingInstance>& instance, std::error_code error) noexcept {
    bool listed = false;
    std::size_t still_waiting = 0;
    {
      std::lock_guard lock(mutex_);
      const auto found = std::find(waiting_.begin(), waiting_.end(), instance);
      listed = found != waiting_.end() && !abandoned_flag_;
      if (found != waiting_.end()) waiting_.erase(found);
      still_waiting = waiting_.size();
    }
    if (!listed) {
      instance->Close();  // the listener was abandoned
      return;
    }
    if (error) {
      LogRepeating("IPC connect error: ", DescribeError(error));
      instance->Close();
      connect_failed_.store(true);
      ::SetEvent(wanted_.get());
      return;
    }
    // The last waiting instance is replaced before its client is served, so
    // the name never has none; any other once the client's first read is
    // under way, here, as a bare overlapped server does: waking the
    // listener's thread for it cost the exchange more wineserver round trips
    // than the creation itself. Should the creation fail, the listener's
    // thread retries after its pause.
    if (still_waiting == 0) Replace();
    Serve(instance->Take());
    if (still_waiting > 0) Replace();
  }

  // Creates the replacement of an instance just taken; a failure is logged
  // and left to the listener's thread, which retries after its pause.
  void Replace() noexcept {
    Expected<void> added = Unexpected("out of memory");
    try {
      added = AddInstance(false);
    } catch (const std::exception&) {
      // Counts as a failed creation.
    }
    if (added) return;
    LogRepeating("Failed to create pipe instance: ", added.error());
    ::SetEvent(wanted_.get());
  }

  // Starts the connection's task on this worker: co_spawn runs it until its
  // first read is issued before it returns.
  void Serve(asio::windows::stream_handle pipe) noexcept {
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

  asio::io_context& io_;
  const std::wstring pipe_name_;
  const std::shared_ptr<const ConnectionHooks> hooks_;
  const CreatePipeInstance create_;
  const PipeOwnerCheck owned_by_local_system_;
  win::UniqueHandle abandoned_;  // manual reset: the listener's thread ends
  win::UniqueHandle wanted_;     // auto reset: a waiting instance was taken or failed
  win::UniqueLocal<void> descriptor_;
  SECURITY_ATTRIBUTES security_{};
  std::mutex mutex_;
  std::vector<std::shared_ptr<WaitingInstance>> waiting_;
  bool abandoned_flag_ = false;
  std::atomic<bool> connect_failed_{false};
};

namespace {

std::shared_ptr<const ConnectionHooks> WithScreeningStrand(asio::io_context& io, ConnectionHooks hooks) {
  if (!hooks.screening) hooks.screening.emplace(asio::make_strand(io));
  return std::make_shared<const ConnectionHooks>(std::move(hooks));
}

}  // namespace

PipeListener::PipeListener(asio::io_context& io, std::string_view pipe_name, ConnectionHooks hooks,
                           CreatePipeInstance create, PipeOwnerCheck owned_by_local_system)
    : state_(std::make_shared<ListenerState>(io, ToUtf16Lossy(pipe_name), WithScreeningStrand(io, std::move(hooks)),
                                             std::move(create), std::move(owned_by_local_system))) {}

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
    if (!listened && ::WaitForSingleObject(state_->AbandonedEvent(), 0) != WAIT_OBJECT_0) {
      on_failure(listened.error());
    }
  });
}

void PipeListener::Abandon() {
  if (!thread_.joinable()) return;
  state_->Abandon();
  thread_.join();
}

bool PipeListener::PauseUnlessAbandoned() {
  return ::WaitForSingleObject(state_->AbandonedEvent(), kRetryPauseMs) == WAIT_TIMEOUT;
}

Expected<void> PipeListener::Listen() {
  StartConnectionWatch();
  if (auto made = state_->MakeDescriptor(); !made) return made;
  // A first instance that cannot be made means the name is unusable or
  // already served by someone else: the listener gives up.
  if (auto first = state_->AddInstance(true); !first) return first;

  for (;;) {
    try {
      // Creates instances until kWaitingInstances wait; a failure is logged,
      // and the wait below times out after the pause to retry.
      bool short_of_instances = false;
      while (state_->Wanted() > 0) {
        Expected<void> added = Unexpected("out of memory");
        try {
          added = state_->AddInstance(false);
        } catch (const std::bad_alloc&) {
          // Counts as a failed creation: retried after the pause.
        }
        if (!added) {
          LogRepeating("Failed to create pipe instance: ", added.error());
          short_of_instances = true;
          break;
        }
      }
      const std::array<HANDLE, 2> events{state_->AbandonedEvent(), state_->WantedEvent()};
      const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                                   short_of_instances ? kRetryPauseMs : INFINITE);
      if (woken == WAIT_OBJECT_0) return {};
      if (woken == WAIT_FAILED) return UnexpectedLastError();
      // A connect that failed is retried after the pause.
      if (state_->TakeConnectFailure() && !PauseUnlessAbandoned()) return {};
    } catch (const std::bad_alloc&) {
      // Out of memory between instances: pause and go on; the waiting
      // instances keep serving meanwhile.
      if (!PauseUnlessAbandoned()) return {};
    }
  }
}

}  // namespace trembit::helper::ipc
