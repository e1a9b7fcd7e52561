#include "service/hub/win/service_run.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/activity_log.h"
#include "ipc/win/pipe_test_client.h"
#include "ops/win/service_operations.h"
#include "request.h"
#include "rpc/dispatcher.h"
#include "rpc/exchange.h"
#include "service/hub/stop_signal.h"
#include "trembit/expected_gtest.h"
#include "trembit/testing/wait.h"
#include "trembit/utf.h"

namespace trembit::helper {
namespace {

using trembit::testing::Eventually;
namespace wait = trembit::testing::wait;

class ServiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_name_ = L"\\\\.\\pipe\\trembit-run-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter_++);
    ::SetEnvironmentVariableW(L"HELPER_PIPE_NAME", pipe_name_.c_str());
    ::SetEnvironmentVariableW(L"HELPER_AUTH_KEY", L"000102030405060708090a0b0c0d0e0f");
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    guard_.reset();
    io_.stop();
    for (auto& w : workers_) w.join();
  }

  ServiceHost Host() {
    ServiceHost h;
    h.register_control_handler = [this](const std::wstring&) { return Record("register"); };
    h.report = [this](StatusReport r) { return Record("report " + std::to_string(static_cast<int>(r))); };
    h.connection.screen = [this](std::string_view payload, std::uint64_t arrived_filetime) {
      return rpc::ScreenPayload(payload, arrived_filetime, dispatcher_);
    };
    h.connection.serve = [this](rpc::HelperRequest request) {
      return rpc::ServeAdmitted(std::move(request), dispatcher_);
    };
    h.connection.raise_stop = [] { GetStopSignal().Raise(); };
    h.core_cleanup = [] { return Expected<void>(); };
    return h;
  }

  bool Record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return event_fails_ != events_.back();
  }
  std::string event_fails_;

  static inline std::atomic<int> counter_{0};
  std::wstring pipe_name_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::vector<std::thread> workers_;
  asio::thread_pool pool_{1};
  ops::CoreSupervisor core_;
  ops::ServiceOperations operations_{core_};
  rpc::Dispatcher dispatcher_{std::string(64, 'a'), operations_, pool_.get_executor()};
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(ServiceRunTest, ServesSignedRequestsUntilStopped) {
  std::thread client([this] {
    for (int i = 0; i < 3; ++i) {
      auto pipe = testing::ConnectClient(pipe_name_);
      std::vector<std::uint8_t> key{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      std::string json =
          helperctl::RequestJson(
              {"r", i == 1 ? "helper.logs" : "helper.ping", "", static_cast<std::uint64_t>(std::time(nullptr)), 1}, key)
              .value();
      testing::WriteBytes(pipe.get(), testing::Frame(json));
      std::string reply = testing::ReadUntilClosed(pipe.get());
      EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
    }
    GetStopSignal().Raise();
  });
  EXPECT_TRUE(Succeeded(RunService(io_, Host())));
  client.join();
  EXPECT_EQ(events_, (std::vector<std::string>{"register", "report 0", "report 1", "report 2"}));
  EXPECT_EQ(GetActivityLog().Copy().back(), "Core cleanup completed");
}

TEST_F(ServiceRunTest, StopRaisedBeforeTheWaitIsNotLost) {
  GetStopSignal().Raise();
  EXPECT_TRUE(Succeeded(RunService(io_, Host())));
  EXPECT_EQ(events_.back(), "report 2");
}

// Every worker of the runtime and the core cleanup are stuck: the stop still
// reaches its stopped report once the cleanup limit has passed.
TEST_F(ServiceRunTest, StopNeedsNoFreeWorker) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked{0};
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    asio::post(io_, [released, &blocked] {
      ++blocked;
      released.wait();
    });
  }
  ASSERT_TRUE(Eventually([&] { return blocked.load() == static_cast<int>(workers_.size()); }, wait::kReady));

  ServiceHost h = Host();
  h.core_cleanup = [released] {
    released.wait();
    return Expected<void>();
  };
  h.cleanup_limit = std::chrono::milliseconds(300);
  GetStopSignal().Raise();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Succeeded(RunService(io_, h)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, h.cleanup_limit + wait::kEffect);
  EXPECT_EQ(events_.back(), "report 2");
  EXPECT_EQ(GetActivityLog().Copy().back(), "Core cleanup did not finish within 300ms; reporting Stopped anyway");
  release.set_value();
}

// The listener's failure cleans the core up like a stop does, before the
// stopped report: a core started earlier must not outlive the service.
TEST_F(ServiceRunTest, ListenerFailureCleansUpThenReportsServiceSpecificStop) {
  ServiceHost h = Host();
  h.core_cleanup = [this] {
    Record("cleanup");
    return Expected<void>();
  };
  h.create_pipe = [](const std::wstring&, DWORD, DWORD, SECURITY_ATTRIBUTES*) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  };
  const auto run = RunService(io_, h);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().ends_with(" (os error 5)")) << run.error();
  EXPECT_EQ(events_, (std::vector<std::string>{"register", "report 0", "report 1", "cleanup", "report 3"}));
  EXPECT_EQ(GetActivityLog().Copy().back(), "Core cleanup completed");
}

TEST_F(ServiceRunTest, FailedRegistrationOrStartReportEndsWithoutFurtherReports) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"register", {"register"}},
      {"report 0", {"register", "report 0"}},
      {"report 1", {"register", "report 0", "report 1"}},
  };
  for (const auto& [failing, expected] : cases) {
    events_.clear();
    event_fails_ = failing;
    EXPECT_EQ(RunService(io_, Host()), Unexpected("IO error in winapi call"));
    EXPECT_EQ(events_, expected) << failing;
  }
}

}  // namespace
}  // namespace trembit::helper
