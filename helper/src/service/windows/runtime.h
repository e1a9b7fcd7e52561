#pragma once
// The helper's asynchronous runtime: one io_context run by one worker thread
// per logical processor (I/O, timers, connection tasks) and a thread pool for
// blocking work. Destroying it stops the workers and drops every task still
// waiting, closing its pipe instance, and waits for blocking work; the
// service main therefore never destroys it but ends the process after the
// stop (a blocked core operation would hold the process otherwise).
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace trembit::helper {

class Runtime {
 public:
  Runtime();  // throws when a worker cannot be started
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& Io() { return io_; }
  asio::thread_pool& BlockingPool() { return blocking_; }

 private:
  void ShutDown() noexcept;

  asio::thread_pool blocking_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  std::vector<std::thread> workers_;
};

}  // namespace trembit::helper
