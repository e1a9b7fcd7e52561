#include "ipc/win/waiting_instance.h"

#include "ipc/win/io_error.h"
#include "trembit/win/os_error.h"

namespace trembit::helper::ipc {

Expected<std::unique_ptr<WaitingInstance>> WaitingInstance::Start(asio::io_context& io,
                                                                  const std::function<HANDLE()>& create) {
  win::UniqueFile raw(create());
  if (!raw) return UnexpectedLastError();

  win::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return UnexpectedLastError();

  // Registration with the completion port; a failure counts as a failed creation.
  asio::windows::stream_handle pipe(io);
  std::error_code error;
  pipe.assign(raw.get(), error);
  if (error) return Unexpected(DescribeError(error));
  (void)raw.release();

  std::unique_ptr<WaitingInstance> instance(new WaitingInstance(std::move(pipe), std::move(event)));
  instance->BeginConnect();
  return instance;
}

WaitingInstance::WaitingInstance(asio::windows::stream_handle pipe, win::UniqueHandle event)
    : pipe_(std::move(pipe)), event_(std::move(event)) {}

void WaitingInstance::BeginConnect() {
  // The low-order bit of the event handle keeps the completion off the port.
  overlapped_.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event_.get()) | 1);
  if (::ConnectNamedPipe(pipe_.native_handle(), &overlapped_)) {
    immediate_error_ = ERROR_SUCCESS;
  } else {
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      pending_ = true;
      return;
    }
    immediate_error_ = error;
  }
  ::SetEvent(event_.get());
}

std::error_code WaitingInstance::ConnectResult() {
  DWORD error = immediate_error_;
  if (pending_) {
    DWORD ignored = 0;
    error =
        ::GetOverlappedResult(pipe_.native_handle(), &overlapped_, &ignored, FALSE) ? ERROR_SUCCESS : ::GetLastError();
    pending_ = false;
  }
  if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) return {};
  return {static_cast<int>(error), std::system_category()};
}

WaitingInstance::~WaitingInstance() {
  if (pending_ && pipe_.is_open()) {
    const HANDLE handle = pipe_.native_handle();
    DWORD ignored = 0;
    ::CancelIoEx(handle, &overlapped_);
    ::GetOverlappedResult(handle, &overlapped_, &ignored, TRUE);
  }
  std::error_code ignored;
  pipe_.close(ignored);
}

}  // namespace trembit::helper::ipc
