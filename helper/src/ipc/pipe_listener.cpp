#include "ipc/pipe_listener.h"

#include <sddl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>

#include "ipc/connect_pipe.h"
#include "ipc/os_error.h"
#include "service/hub/activity_log.h"
#include "trembit/win/owners.h"
#include "trembit/win/utf.h"

namespace trembit::helper::ipc {
namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
}  // namespace

PipeListener::PipeListener(asio::io_context& io, std::string pipe_name, ConnectionHooks hooks,
                           CreatePipeInstance create)
    : io_(io),
      strand_(asio::make_strand(io)),
      pipe_name_(win::to_utf16(pipe_name)),
      hooks_(std::make_shared<const ConnectionHooks>(std::move(hooks))),
      create_(std::move(create)),
      pause_timer_(strand_) {}

PipeListener::~PipeListener() { abandon(); }

void PipeListener::start(std::function<void(std::string)> on_failure) {
  auto ended = std::make_shared<std::promise<void>>();
  ended_ = ended->get_future();
  asio::co_spawn(strand_, run(),
                 [this, ended, on_failure = std::move(on_failure)](
                     std::exception_ptr thrown, std::optional<std::string> failure) {
                   if (thrown) {
                     try {
                       std::rethrow_exception(thrown);
                     } catch (const std::exception& e) {
                       failure = e.what();
                     } catch (...) {
                       failure = "unknown failure";
                     }
                   }
                   const bool report = failure && !abandoned_;
                   ended->set_value();  // `this` may be gone after this line
                   if (report) on_failure(*failure);
                 });
}

void PipeListener::abandon() {
  if (!ended_) return;
  // Runs on the strand, so it never overlaps a step of the listener; waiting
  // for it keeps `this` alive until it has run.
  std::promise<void> closed;
  asio::post(strand_, [this, &closed] {
    abandoned_ = true;
    std::error_code ignored;
    if (waiting_) waiting_->cancel(ignored);
    pause_timer_.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  ended_->wait();
  ended_.reset();
}

PipeListener::Created PipeListener::create_instance(bool first, SECURITY_ATTRIBUTES& security) {
  const DWORD open_mode = kOpenMode | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  win::UniqueFile raw(create_(pipe_name_, open_mode, kPipeMode, &security));
  if (!raw) return {std::nullopt, describe_os_error(::GetLastError())};

  // Registration with the completion port; a failure counts as a failed creation.
  asio::windows::stream_handle pipe(io_);
  std::error_code error;
  pipe.assign(raw.get(), error);
  if (error) return {std::nullopt, describe_error(error)};
  (void)raw.release();
  return {std::move(pipe), {}};
}

asio::awaitable<void> PipeListener::pause() {
  pause_timer_.expires_after(kRetryPause);
  co_await pause_timer_.async_wait(kTuple);
}

asio::awaitable<std::optional<std::string>> PipeListener::run() {
  win::UniqueLocal<void> descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                              descriptor.put(), nullptr)) {
    co_return describe_os_error(::GetLastError());
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};

  bool first = true;
  while (!abandoned_) {
    Created created = create_instance(first, security);
    if (!created.pipe) {
      // A first instance that cannot be made means the name is unusable or
      // already served by someone else: the listener gives up.
      if (first) co_return created.error;
      log_activity("Failed to create pipe instance: " + created.error);
      co_await pause();
      continue;
    }
    first = false;
    waiting_ = std::move(created.pipe);

    auto [error, unused] = co_await async_connect_pipe(*waiting_, kTuple);
    if (abandoned_) break;
    if (error) {
      log_activity("IPC connect error: " + describe_error(error));
      co_await pause();
      waiting_.reset();
      continue;
    }
    asio::co_spawn(io_, serve_connection(std::move(*waiting_), hooks_), asio::detached);
    waiting_.reset();
  }
  waiting_.reset();
  co_return std::nullopt;
}

}  // namespace trembit::helper::ipc
