#pragma once
// The pipe listener: keeps a few server instances of the helper pipe waiting
// for clients, their connects pending on the runtime's completion port. A
// connect completes on whichever worker of the runtime takes it, and that
// worker starts the connection's task at once, its first read included, and
// then creates the replacement itself (the last waiting instance's first:
// below). So a client's exchange never waits for an instance to be created,
// and accepting clients never needs a free worker beyond the one the connect
// woke. The listener's own thread creates the first instances and makes up
// for those a worker could not create or whose connect failed, so neither
// that nor abandoning the listener waits for a free worker either. It runs
// until it fails (the first instance cannot be made) or until it is abandoned.
// Failures it retries are logged at most once a second each
// (ActivityLog::AppendRepeating).
//
// While the listener runs the name always has an instance waiting: a worker
// that takes the last waiting one creates its replacement before it starts
// the connection, so a client sees the pipe busy at worst, never "not found"
// (which is also the moment another process could create the first instance
// of the name).
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ipc/win/connection.h"
#include "ipc/win/pipe_instance.h"
#include "trembit/expected.h"

namespace trembit::helper::ipc {

// Instances kept waiting at once; a burst of clients finds one free while the
// listener replaces those just taken.
inline constexpr std::size_t kWaitingInstances = 4;

class PipeListener {
 public:
  PipeListener(asio::io_context& io, std::string_view pipe_name, ConnectionHooks hooks,
               CreatePipeInstance create = CreateNamedPipeInstance,
               PipeOwnerCheck owned_by_local_system = OwnedByLocalSystem);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Starts the listener's thread. `on_failure` receives the error text when
  // the listener ends with an error (on the listener's thread); it is not
  // called after Abandon(). Throws when the thread cannot be started.
  void Start(std::function<void(std::string error)> on_failure);

  // Closes the waiting, unconnected instances; returns once the listener's
  // thread has ended. Connection tasks that are already running are not
  // touched; a connect that completed but whose worker had not yet taken it
  // is closed when the worker does.
  void Abandon();

 private:
  // Serves until abandoned; fails with the error that ends the listener.
  Expected<void> Listen();
  bool PauseUnlessAbandoned();

  std::shared_ptr<class ListenerState> state_;
  std::thread thread_;
};

}  // namespace trembit::helper::ipc
