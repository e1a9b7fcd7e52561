#pragma once
// The pipe listener: creates the helper pipe's server instances one after
// another, waits for a client on each and hands every connected instance to a
// connection task of its own on the runtime. It runs until it fails (the
// first instance cannot be made) or until it is abandoned.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/windows/stream_handle.hpp>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "ipc/connection.h"
#include "ipc/pipe_instance.h"

namespace trembit::helper::ipc {

class PipeListener {
 public:
  PipeListener(asio::io_context& io, std::string pipe_name, ConnectionHooks hooks,
               CreatePipeInstance create = create_named_pipe);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Starts listening on the runtime. `on_failure` receives the error text when
  // the listener ends with an error; it is not called after abandon().
  void start(std::function<void(std::string error)> on_failure);

  // Closes the waiting, unconnected instance and frees the security
  // descriptor; returns once the listener has ended. Connection tasks that are
  // already running are not touched.
  void abandon();

 private:
  struct Created {
    std::optional<asio::windows::stream_handle> pipe;
    std::string error;
  };

  asio::awaitable<std::optional<std::string>> run();
  Created create_instance(bool first, SECURITY_ATTRIBUTES& security);
  asio::awaitable<void> pause();

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::wstring pipe_name_;
  std::shared_ptr<const ConnectionHooks> hooks_;
  CreatePipeInstance create_;

  // Touched only on the strand.
  std::optional<asio::windows::stream_handle> waiting_;
  asio::steady_timer pause_timer_;
  bool abandoned_ = false;

  std::optional<std::future<void>> ended_;
};

}  // namespace trembit::helper::ipc
