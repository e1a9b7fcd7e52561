#pragma once
// A server instance of the helper's pipe with its connect pending on the
// runtime's completion port, as a bare overlapped server keeps it: the
// connect completes on whichever worker of the runtime takes it, and that
// worker starts the connection at once, with no hand-over between threads
// before the first read.
#include <windows.h>

#include <asio/io_context.hpp>
#include <asio/windows/stream_handle.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "trembit/expected.h"

namespace trembit::helper::ipc {

class WaitingInstance : public std::enable_shared_from_this<WaitingInstance> {
 public:
  // Runs on a worker of the runtime once the connect has completed: with no
  // error for a connected client (one that connected before the connect was
  // issued, ERROR_PIPE_CONNECTED, or connected and already left,
  // ERROR_NO_DATA, included), with the error otherwise, also when Close()
  // cancelled it.
  using Connected = std::function<void(const std::shared_ptr<WaitingInstance>&, std::error_code)>;

  // Creates the instance through `create` (which returns like
  // CreateNamedPipeW) and registers it with `io`; its connect starts with
  // BeginConnect(). Fails with the error text of a failed creation or
  // registration.
  static Expected<std::shared_ptr<WaitingInstance>> Create(asio::io_context& io, const std::function<HANDLE()>& create);
  ~WaitingInstance();
  WaitingInstance(const WaitingInstance&) = delete;
  WaitingInstance& operator=(const WaitingInstance&) = delete;

  // Starts the connect; `connected` runs when it completes.
  void BeginConnect(Connected connected);

  // The connected instance, for its connection task (once).
  asio::windows::stream_handle Take();

  // Cancels a pending connect and closes the instance at once, so the name
  // has one instance less from now on; the completion still runs later, on
  // a worker, and finds the instance closed.
  void Close();

 private:
  explicit WaitingInstance(asio::windows::stream_handle pipe);

  std::mutex mutex_;
  asio::windows::stream_handle pipe_;
};

}  // namespace trembit::helper::ipc
