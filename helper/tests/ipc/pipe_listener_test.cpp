/*
 * Runs a real PipeListener on a two-thread io_context and talks to it as a blocking client from
 * the test thread. Each test starts the listener on a name of its own, sends raw bytes and reads
 * until the server closes, so a finished exchange also means that the connection has ended. The
 * hooks echo the payload and count stops, which lets the tests tell reply and shutdown apart.
 */
#include "ipc/pipe_listener.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "pipe_test_client.h"
#include "service/hub/activity_log.h"
#include "trembit/win/utf.h"

namespace trembit::helper::ipc {
namespace {

using testing::connect_client;
using testing::frame;
using testing::read_until_closed;
using testing::write_bytes;

// The process id and the counter keep names apart between test processes and between tests of one
// process.
std::wstring unique_pipe_name(const char* test) {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\trembit-ipc-test-" + win::to_utf16(test) + L"-" +
         std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
}

// The listener's runtime: an io_context with two workers.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  // The listener goes first, while io_ still exists and its workers run. The join must come before
  // workers_ is destroyed, since destroying a joinable std::thread terminates the process.
  void TearDown() override {
    listener_.reset();
    guard_.reset();
    io_.stop();
    for (auto& w : workers_) w.join();
  }

  // Answers every payload with "echo:" + payload; stops when it is "stop".
  ConnectionHooks echo_hooks() {
    ConnectionHooks hooks;
    hooks.answer = [](std::string_view payload) -> asio::awaitable<rpc::ReplyPlan> {
      co_return rpc::ReplyPlan{"echo:" + std::string(payload), payload == "stop"};
    };
    hooks.raise_stop = [this] { stops_.fetch_add(1); };
    return hooks;
  }

  void listen(const std::wstring& name, CreatePipeInstance create = create_named_pipe) {
    listener_ = std::make_unique<PipeListener>(io_, win::to_utf8(name), echo_hooks(), std::move(create));
    // A promise takes one value, so a second failure report in the same test would throw.
    listener_->start([this](std::string error) { failure_.set_value(std::move(error)); });
  }

  std::string exchange(const std::wstring& name, const std::string& bytes) {
    win::UniqueFile client = connect_client(name);
    EXPECT_TRUE(client) << "could not connect";
    if (!client) return {};
    write_bytes(client.get(), bytes);
    return read_until_closed(client.get());
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::vector<std::thread> workers_;
  std::unique_ptr<PipeListener> listener_;
  std::promise<std::string> failure_;
  std::atomic<int> stops_{0};
};

TEST_F(ListenerTest, AnswersOneFramePerConnection) {
  const std::wstring name = unique_pipe_name("echo");
  listen(name);
  EXPECT_EQ(exchange(name, frame("hello")), frame("echo:hello"));
  // Two frames back to back: only the first is answered.
  EXPECT_EQ(exchange(name, frame("one") + frame("two")), frame("echo:one"));
  EXPECT_EQ(stops_.load(), 0);
}

TEST_F(ListenerTest, ClientsThatLeaveEarlyDoNotDisturbTheNext) {
  const std::wstring name = unique_pipe_name("leave");
  listen(name);
  // The activity log outlives a single test, so the count is compared with its earlier value
  // rather than with zero.
  const auto before = activity_log().copy().size();
  for (const std::string& partial : {std::string(), std::string("\x05\x00")}) {
    win::UniqueFile client = connect_client(name);
    ASSERT_TRUE(client);
    write_bytes(client.get(), partial);
  }
  EXPECT_EQ(exchange(name, frame("after")), frame("echo:after"));
  EXPECT_EQ(activity_log().copy().size(), before);
}

TEST_F(ListenerTest, RaisesTheStopOnlyAfterTheReplyWasWritten) {
  const std::wstring name = unique_pipe_name("stop");
  listen(name);
  EXPECT_EQ(exchange(name, frame("stop")), frame("echo:stop"));
  // Read right after the exchange: this needs raise_stop to run before the server closes its end.
  EXPECT_EQ(stops_.load(), 1);
}

}  // namespace
}  // namespace trembit::helper::ipc
