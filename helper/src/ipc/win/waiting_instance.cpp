#include "ipc/win/waiting_instance.h"

#include <asio/windows/overlapped_ptr.hpp>

#include "ipc/win/io_error.h"
#include "trembit/win/os_error.h"
#include "trembit/win/owners.h"

namespace trembit::helper::ipc {

Expected<std::shared_ptr<WaitingInstance>> WaitingInstance::Create(asio::io_context& io,
                                                                   const std::function<HANDLE()>& create) {
  win::UniqueFile raw(create());
  if (!raw) return UnexpectedLastError();
  // Registration with the completion port; a failure counts as a failed creation.
  asio::windows::stream_handle pipe(io);
  std::error_code error;
  pipe.assign(raw.get(), error);
  if (error) return Unexpected(DescribeError(error));
  (void)raw.release();
  return std::shared_ptr<WaitingInstance>(new WaitingInstance(std::move(pipe)));
}

WaitingInstance::WaitingInstance(asio::windows::stream_handle pipe) : pipe_(std::move(pipe)) {}

WaitingInstance::~WaitingInstance() {
  std::error_code ignored;
  pipe_.close(ignored);
}

void WaitingInstance::BeginConnect(Connected connected) {
  std::lock_guard lock(mutex_);
  if (!pipe_.is_open()) return;  // closed by an abandon meanwhile
  // The handler holds the instance until the completion has run.
  asio::windows::overlapped_ptr overlapped(pipe_.get_executor(),
                                           [self = shared_from_this(), connected = std::move(connected)](
                                               std::error_code error, std::size_t) { connected(self, error); });
  const DWORD error = ::ConnectNamedPipe(pipe_.native_handle(), overlapped.get()) ? ERROR_IO_PENDING : ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    // Pending, or done at once: either way the completion port delivers it.
    overlapped.release();
  } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
    overlapped.complete({}, 0);
  } else {
    overlapped.complete(std::error_code(static_cast<int>(error), std::system_category()), 0);
  }
}

asio::windows::stream_handle WaitingInstance::Take() {
  std::lock_guard lock(mutex_);
  return std::move(pipe_);
}

void WaitingInstance::Close() {
  std::lock_guard lock(mutex_);
  if (!pipe_.is_open()) return;
  ::CancelIoEx(pipe_.native_handle(), nullptr);
  std::error_code ignored;
  pipe_.close(ignored);
}

}  // namespace trembit::helper::ipc
