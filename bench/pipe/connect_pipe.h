#pragma once
// Overlapped ConnectNamedPipe as an Asio operation: completes with the
// connect's error code. A client that connected before the call
// (ERROR_PIPE_CONNECTED) or connected and already left (ERROR_NO_DATA) counts
// as connected. Completion signature: void(std::error_code, std::size_t).
#include <windows.h>

#include <asio/async_result.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/windows/stream_handle.hpp>
#include <system_error>

namespace trembit::bench {

template <typename Token>
auto AsyncConnectPipe(asio::windows::stream_handle& pipe, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
      [&pipe](auto handler) {
        asio::windows::overlapped_ptr overlapped(pipe.get_executor(), std::move(handler));
        const BOOL connected = ::ConnectNamedPipe(pipe.native_handle(), overlapped.get());
        const DWORD error = connected ? ERROR_IO_PENDING : ::GetLastError();
        if (error == ERROR_IO_PENDING) {
          // The completion port delivers the result.
          overlapped.release();
        } else if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
          overlapped.complete(std::error_code(), 0);
        } else {
          overlapped.complete(std::error_code(static_cast<int>(error), std::system_category()), 0);
        }
      },
      token);
}

}  // namespace trembit::bench
