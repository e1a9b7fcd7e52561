#include "ipc/win/pipe_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <sddl.h>
#include <thread>

#include "base/activity_log.h"
#include "ipc/win/connection_watch.h"
#include "ipc/win/pipe_test_client.h"
#include "trembit/testing/wait.h"
#include "trembit/utf.h"
#include "trembit/win/os_error.h"
#include "win/pipe_access.h"

namespace trembit::helper::ipc {
namespace {

using testing::ConnectClient;
using testing::Frame;
using testing::ReadUntilClosed;
using testing::StillConnected;
using testing::WriteBytes;
using trembit::testing::Eventually;
namespace wait = trembit::testing::wait;
using namespace std::chrono_literals;

// How many lines starting with `text` the process's log stands for: each line
// written, plus the count of those held back that it carries (floods of a
// kind are written at most once a second, the rest counted).
int StoodFor(const std::string& text) {
  int total = 0;
  for (const std::string& line : GetActivityLog().Copy()) {
    if (!line.starts_with(text)) continue;
    ++total;
    const std::string_view rest = std::string_view(line).substr(text.size());
    if (rest.starts_with(" (and ")) total += std::atoi(std::string(rest.substr(6)).c_str());
  }
  return total;
}

// Waits until the log stands for `count` lines of `text` more than `before`.
bool LogGrows(const std::string& text, int before, int count) {
  return Eventually([&] { return StoodFor(text) == before + count; }, wait::kEffect);
}

constexpr char kRequestTimeoutLine[] = "IPC connection error: timed out waiting for the request";
constexpr char kScreeningTimeoutLine[] = "IPC connection error: timed out waiting to be answered";
constexpr char kHandlingTimeoutLine[] = "IPC connection error: timed out handling the request";
constexpr char kReplyTimeoutLine[] = "IPC connection error: timed out writing the reply";
constexpr char kRequestOverBudgetLine[] = "IPC connection error: request byte budget of 64 MiB exhausted";

// The process id separates parallel test processes and the counter separates tests within one, so
// no test meets an instance left by another.
std::wstring UniquePipeName(const char* test) {
  static std::atomic<int> counter{0};
  return L"\\\\.\\pipe\\trembit-ipc-test-" + ToUtf16Lossy(test) + L"-" + std::to_wstring(::GetCurrentProcessId()) +
         L"-" + std::to_wstring(counter++);
}

// The listener's runtime: an io_context with two workers.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  // The listener is destroyed while io_ and its workers are still there. Dropping the guard alone
  // would let run() return only once all work is done; stop() ends it even with operations
  // pending. The threads must be joined before workers_ is destroyed, or the process terminates.
  void TearDown() override {
    listener_.reset();
    guard_.reset();
    io_.stop();
    for (auto& w : workers_) w.join();
  }

  // Admits every payload and answers it with "echo:" + payload; stops when
  // it is "stop".
  ConnectionHooks EchoHooks() {
    ConnectionHooks hooks;
    hooks.screen = [](std::string_view payload, std::uint64_t) { return Admitted(payload); };
    hooks.serve = [](rpc::HelperRequest request) -> asio::awaitable<rpc::ReplyPlan> {
      co_return rpc::ReplyPlan{"echo:" + request.body, request.body == "stop"};
    };
    hooks.raise_stop = [this] { stops_.fetch_add(1); };
    return hooks;
  }

  // A request admitted with the payload as its body.
  static Expected<rpc::HelperRequest, std::string> Admitted(std::string_view payload) {
    rpc::HelperRequest request;
    request.body = std::string(payload);
    return request;
  }

  void Listen(const std::wstring& name, CreatePipeInstance create = CreateNamedPipeInstance) {
    ListenWith(name, EchoHooks(), std::move(create));
  }
  // Takes the hooks separately so that a test can shorten deadlines or replace the answer before
  // the listener starts.
  void ListenWith(const std::wstring& name, ConnectionHooks hooks,
                  CreatePipeInstance create = CreateNamedPipeInstance) {
    listener_ = std::make_unique<PipeListener>(io_, ToUtf8Lossy(name), std::move(hooks), std::move(create));
    // The promise accepts one value, so the listener may report failure at most once per test.
    listener_->Start([this](std::string error) { failure_.set_value(std::move(error)); });
  }

  // An empty result means that the server closed without replying. A failed connection also
  // returns empty, but it has already failed the test by then.
  std::string Exchange(const std::wstring& name, const std::string& bytes) {
    win::UniqueFile client = ConnectClient(name);
    EXPECT_TRUE(client) << "could not connect";
    if (!client) return {};
    WriteBytes(client.get(), bytes);
    return ReadUntilClosed(client.get());
  }

  // Declared ahead of the guard and the listener, which both refer to it, so it is destroyed after
  // them.
  asio::io_context io_;
  // Keeps run() from returning in the workers before the listener has queued any work.
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::vector<std::thread> workers_;
  std::unique_ptr<PipeListener> listener_;
  std::promise<std::string> failure_;
  std::atomic<int> stops_{0};
};

TEST_F(ListenerTest, AnswersOneFramePerConnection) {
  const std::wstring name = UniquePipeName("echo");
  Listen(name);
  EXPECT_EQ(Exchange(name, Frame("hello")), Frame("echo:hello"));
  // Two frames back to back: only the first is answered.
  EXPECT_EQ(Exchange(name, Frame("one") + Frame("two")), Frame("echo:one"));
  EXPECT_EQ(stops_.load(), 0);
}

TEST_F(ListenerTest, ClientsThatLeaveEarlyDoNotDisturbTheNext) {
  const std::wstring name = UniquePipeName("leave");
  Listen(name);
  const auto before = GetActivityLog().Copy().size();
  for (const std::string& partial : {std::string(), std::string("\x05\x00", 2)}) {
    win::UniqueFile client = ConnectClient(name);
    ASSERT_TRUE(client);
    WriteBytes(client.get(), partial);
  }
  EXPECT_EQ(Exchange(name, Frame("after")), Frame("echo:after"));
  EXPECT_EQ(GetActivityLog().Copy().size(), before);
}

TEST_F(ListenerTest, ReplyOverTheLimitIsNotWritten) {
  const std::wstring name = UniquePipeName("big-reply");
  Listen(name);
  const std::string line = "IPC connection error: frame too large: 1048581";
  const int before = StoodFor(line);
  // A full-size request is read; its echo is five bytes over the limit.
  EXPECT_EQ(Exchange(name, Frame(std::string(1048576, 'a'))), "");
  EXPECT_TRUE(LogGrows(line, before, 1));
  EXPECT_EQ(stops_.load(), 0);
}

TEST_F(ListenerTest, RaisesTheStopOnlyAfterTheReplyWasWritten) {
  const std::wstring name = UniquePipeName("stop");
  Listen(name);
  EXPECT_EQ(Exchange(name, Frame("stop")), Frame("echo:stop"));
  EXPECT_EQ(stops_.load(), 1);
}

// Windows refuses FILE_FLAG_FIRST_PIPE_INSTANCE with ERROR_ACCESS_DENIED while
// any handle to the name is open: another server's, or a client's left over
// from the service's previous run, which would keep the service from
// starting again. The listener then takes an instance without the flag when
// the pipe is owned by LocalSystem (its own descriptor's owner, which only
// such a process can give) and fails otherwise. Wine enforces neither, so the
// refusals come through the creation seam.
TEST_F(ListenerTest, AFirstInstanceRefusedForAnOpenHandleIsTakenOnlyOnALocalSystemPipe) {
  const PipeOwnerCheck someone_else = [](HANDLE) { return false; };
  const struct {
    const char* name;
    DWORD refusal;                    // of the creation with the flag
    DWORD retry_refusal;              // of the creation without it; 0: created
    PipeOwnerCheck owner;             // empty: must not be asked
    std::optional<DWORD> fails_with;  // none: serves
  } cases[] = {
      {.name = "our pipe, a client's handle left over",
       .refusal = ERROR_ACCESS_DENIED,
       .retry_refusal = 0,
       .owner = OwnedByLocalSystem,
       .fails_with = std::nullopt},
      {.name = "someone else's pipe",
       .refusal = ERROR_ACCESS_DENIED,
       .retry_refusal = 0,
       .owner = someone_else,
       .fails_with = ERROR_ACCESS_DENIED},
      {.name = "a refusal of another kind",
       .refusal = ERROR_INVALID_NAME,
       .retry_refusal = 0,
       .owner = {},
       .fails_with = ERROR_INVALID_NAME},
      {.name = "no instance without the flag either",
       .refusal = ERROR_ACCESS_DENIED,
       .retry_refusal = ERROR_ACCESS_DENIED,
       .owner = {},
       .fails_with = ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    const std::wstring name = UniquePipeName("first");
    std::mutex mutex;
    std::vector<DWORD> calls;
    std::atomic<bool> owner_asked{false};
    CreatePipeInstance create = [&](const std::wstring& n, DWORD open_mode, DWORD pipe_mode,
                                    SECURITY_ATTRIBUTES* security) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(open_mode);
      }
      const DWORD refusal = (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) ? c.refusal : c.retry_refusal;
      if (refusal != 0) {
        ::SetLastError(refusal);
        return INVALID_HANDLE_VALUE;
      }
      return CreateNamedPipeInstance(n, open_mode, pipe_mode, security);
    };
    PipeOwnerCheck owner = [&](HANDLE pipe) {
      owner_asked = true;
      return c.owner && c.owner(pipe);
    };
    PipeListener listener(io_, ToUtf8Lossy(name), EchoHooks(), create, owner);
    std::promise<std::string> failure;
    listener.Start([&](std::string error) { failure.set_value(std::move(error)); });
    if (c.fails_with) {
      auto failed = failure.get_future();
      ASSERT_EQ(failed.wait_for(wait::kEffect), std::future_status::ready) << c.name;
      EXPECT_EQ(failed.get(), OsError(*c.fails_with)) << c.name;
    } else {
      EXPECT_EQ(Exchange(name, Frame("a")), Frame("echo:a")) << c.name;
      listener.Abandon();
      // Only the first instance of a listener run asks to be the first.
      std::lock_guard lock(mutex);
      ASSERT_GE(calls.size(), 3u) << c.name;
      EXPECT_EQ(calls[0], kOpenMode | FILE_FLAG_FIRST_PIPE_INSTANCE) << c.name;
      EXPECT_TRUE(std::all_of(calls.begin() + 1, calls.end(), [](DWORD mode) { return mode == kOpenMode; })) << c.name;
    }
    listener.Abandon();
    EXPECT_EQ(owner_asked.load(), static_cast<bool>(c.owner)) << c.name;
  }
}

TEST_F(ListenerTest, LaterCreationFailureIsLoggedAndRetried) {
  const std::wstring name = UniquePipeName("retry");
  std::atomic<int> calls{0};
  Listen(name, [&](const std::wstring& n, DWORD open_mode, DWORD pipe_mode, SECURITY_ATTRIBUTES* security) {
    // fetch_add returns the old value: 0 for the first instance, 1 for the second, which fails
    // once, and 2 or more for the retries. The very first creation has to succeed, since its
    // failure ends the listener instead of being retried.
    if (calls.fetch_add(1) == 1) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    return CreateNamedPipeInstance(n, open_mode, pipe_mode, security);
  });
  EXPECT_EQ(Exchange(name, Frame("a")), Frame("echo:a"));
  EXPECT_EQ(Exchange(name, Frame("b")), Frame("echo:b"));
  const auto lines = GetActivityLog().Copy();
  ASSERT_FALSE(lines.empty());
  const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Failed to create pipe instance: ") && line.ends_with(" (os error 8)");
  });
  EXPECT_NE(found, lines.end());
  listener_.reset();  // it calls into `calls`
}

// A creation that keeps failing is retried every 100 ms, but logged at most
// once a second, each line counting those held back; once the failures stop,
// the count of the last ones is written too.
TEST_F(ListenerTest, RepeatedCreationFailuresAreLoggedOnceASecondAndAllCounted) {
  const std::wstring name = UniquePipeName("throttle");
  const std::string line = "Failed to create pipe instance: " + OsError(ERROR_OUTOFMEMORY);
  const int before = StoodFor(line);
  std::atomic<int> calls{0};
  Listen(name, [&](const std::wstring& n, DWORD open_mode, DWORD pipe_mode, SECURITY_ATTRIBUTES* security) {
    if (calls.fetch_add(1) > 0) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return INVALID_HANDLE_VALUE;
    }
    return CreateNamedPipeInstance(n, open_mode, pipe_mode, security);
  });
  // About two and a half seconds of retries.
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 25; }, wait::kEffect));
  listener_.reset();  // it calls into `calls`
  const int failures = calls.load() - 1;
  EXPECT_TRUE(LogGrows(line, before, failures)) << StoodFor(line) - before << " of " << failures;
  std::vector<std::string> lines = GetActivityLog().Copy();
  std::erase_if(lines, [&](const std::string& logged) { return !logged.starts_with(line); });
  EXPECT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 5u);
  EXPECT_NE(lines.back().find(" more like it since the last such line)"), std::string::npos) << lines.back();
}

// Every phase has its deadline: a client that withholds its request, a
// request that waits too long to be screened (behind a slow one) or to be
// answered, a client that does not take its reply; each is cut off and the
// listener goes on serving. Cuts come in floods, so the lines are throttled:
// the three side by side stand for three lines.
TEST_F(ListenerTest, EveryPhaseHasItsDeadline) {
  const std::wstring name = UniquePipeName("deadline");
  ConnectionHooks hooks = EchoHooks();
  hooks.request_deadline = 300ms;
  hooks.screening_deadline = 300ms;
  hooks.handling_deadline = 300ms;
  hooks.reply_deadline = 300ms;
  // Slower than the deadlines: a screening that takes long, an answer that does.
  hooks.screen = [](std::string_view payload, std::uint64_t) {
    if (payload.starts_with("slow screening")) std::this_thread::sleep_for(600ms);
    return Admitted(payload);
  };
  hooks.serve = [](rpc::HelperRequest request) -> asio::awaitable<rpc::ReplyPlan> {
    if (request.body == "slow answer") {
      asio::steady_timer timer(co_await asio::this_coro::executor, 600ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return rpc::ReplyPlan{"echo:" + request.body};
  };
  ListenWith(name, std::move(hooks));
  const int requests_before = StoodFor(kRequestTimeoutLine);
  const struct {
    const char* label;
    std::string sent;
  } withheld[] = {
      {.label = "idle", .sent = ""},
      {.label = "header only", .sent = std::string("\x00\x00\x10\x00", 4)},
      {.label = "part of the payload", .sent = std::string("\x0a\x00\x00\x00hello", 9)},
  };
  std::vector<win::UniqueFile> clients;
  for (const auto& c : withheld) {
    clients.push_back(ConnectClient(name));
    ASSERT_TRUE(clients.back()) << c.label;
    ASSERT_TRUE(WriteBytes(clients.back().get(), c.sent)) << c.label;
  }
  // The server closes each connection: the read ends without a reply.
  for (std::size_t i = 0; i < clients.size(); ++i)
    EXPECT_EQ(ReadUntilClosed(clients[i].get()), "") << withheld[i].label;
  EXPECT_TRUE(LogGrows(kRequestTimeoutLine, requests_before, 3));

  // A large request whose screening outlasts its deadline, and one queued
  // behind it that is given up before its turn; an answer that takes too long.
  const int screening_before = StoodFor(kScreeningTimeoutLine);
  const int handling_before = StoodFor(kHandlingTimeoutLine);
  const std::string slow = Frame("slow screening" + std::string(kFreeBytes, 's'));
  std::vector<std::jthread> slow_clients;
  slow_clients.reserve(2);
  for (int i = 0; i < 2; ++i) slow_clients.emplace_back([&] { EXPECT_EQ(Exchange(name, slow), ""); });
  EXPECT_EQ(Exchange(name, Frame("slow answer")), "");
  slow_clients.clear();
  EXPECT_TRUE(LogGrows(kScreeningTimeoutLine, screening_before, 2));
  EXPECT_TRUE(LogGrows(kHandlingTimeoutLine, handling_before, 1));

  // A reply larger than a write of the pipe that the client never reads.
  const int replies_before = StoodFor(kReplyTimeoutLine);
  win::UniqueFile reluctant = ConnectClient(name);
  ASSERT_TRUE(reluctant);
  ASSERT_TRUE(WriteBytes(reluctant.get(), Frame(std::string(300000, 'r'))));
  EXPECT_TRUE(LogGrows(kReplyTimeoutLine, replies_before, 1));
  EXPECT_EQ(Exchange(name, Frame("after")), Frame("echo:after"));
}

// The timestamp's window is measured from the moment the frame was
// complete: the clock is read then, not when the request's turn to be
// screened comes. Here the second frame's arrival is read while the first is
// still being screened.
TEST_F(ListenerTest, TheArrivalIsReadWhenTheFrameIsComplete) {
  const std::wstring name = UniquePipeName("arrival");
  std::atomic<std::uint64_t> clock_reads{0};
  std::atomic<bool> first_screening{false}, second_arrived_meanwhile{false};
  std::mutex mutex;
  std::vector<std::uint64_t> arrivals;
  ConnectionHooks hooks = EchoHooks();
  hooks.filetime_now = [&] { return ++clock_reads; };
  hooks.screen = [&](std::string_view payload, std::uint64_t arrived) -> Expected<rpc::HelperRequest, std::string> {
    if (payload.front() == '1') {
      first_screening = true;
      second_arrived_meanwhile = Eventually([&] { return clock_reads.load() == 2; }, wait::kEffect);
    }
    std::lock_guard lock(mutex);
    arrivals.push_back(arrived);
    return Unexpected(std::string("screened"));
  };
  ListenWith(name, std::move(hooks));
  std::jthread first([&] { EXPECT_EQ(Exchange(name, Frame(std::string(kFreeBytes + 1, '1'))), Frame("screened")); });
  ASSERT_TRUE(Eventually([&] { return first_screening.load(); }, wait::kEffect));
  EXPECT_EQ(Exchange(name, Frame(std::string(kFreeBytes + 1, '2'))), Frame("screened"));
  first.join();
  EXPECT_TRUE(second_arrived_meanwhile.load());
  EXPECT_EQ(arrivals, (std::vector<std::uint64_t>{1, 2}));
}

// After its reply is written, a connection waits until the client has read
// it, then closes as before: a client that reads on sees the end as soon as
// the reply is reported taken. One that has not taken it at the reply
// deadline is disconnected (DisconnectNamedPipe), which discards what it left
// unread, instead of keeping it for as long as the client holds its handle.
// Wine does not report a pipe's outbound data, so where the reply would sit
// in a pipe buffer the report comes through the seam.
TEST_F(ListenerTest, AReplyIsKeptUntilTakenAndDiscardedAtTheDeadline) {
  const std::wstring name = UniquePipeName("taken");
  std::atomic<bool> taken{false};
  std::atomic<int> asked{0};
  ConnectionHooks hooks = EchoHooks();
  hooks.reply_deadline = 2s;
  hooks.outbound = [&](HANDLE) {
    ++asked;
    return taken ? Outbound::kTaken : Outbound::kUnread;
  };
  ListenWith(name, std::move(hooks));

  // The reply is read, but the pipe says some of it is not: the connection
  // stays until the pipe says it is, then the client sees the end.
  win::UniqueFile reader = ConnectClient(name);
  ASSERT_TRUE(WriteBytes(reader.get(), Frame("a")));
  std::string reply(Frame("echo:a").size(), '\0');
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(reader.get(), reply.data(), static_cast<DWORD>(reply.size()), &got, nullptr));
  EXPECT_EQ(reply.substr(0, got), Frame("echo:a"));
  ASSERT_TRUE(Eventually([&] { return asked.load() >= 2; }, wait::kEffect)) << "the watch asked again";
  EXPECT_TRUE(StillConnected(reader.get()));
  taken = true;
  EXPECT_EQ(ReadUntilClosed(reader.get()), "");
  EXPECT_FALSE(StillConnected(reader.get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "closed, not disconnected";

  // Not taken by the deadline: read but reported unread, or never read (its
  // write then waits for the client). Both side by side.
  taken = false;
  const int before = StoodFor(kReplyTimeoutLine);
  const struct {
    const char* label;
    bool reads;
  } unread[] = {{.label = "reported unread", .reads = true}, {.label = "never read", .reads = false}};
  const std::string echoed = Frame("echo:" + std::string(1000, 'u'));
  std::vector<win::UniqueFile> clients;
  for (const auto& c : unread) {
    clients.push_back(ConnectClient(name));
    ASSERT_TRUE(WriteBytes(clients.back().get(), Frame(std::string(1000, 'u'))));
    if (!c.reads) continue;
    std::string all(echoed.size(), '\0');
    ASSERT_TRUE(::ReadFile(clients.back().get(), all.data(), static_cast<DWORD>(all.size()), &got, nullptr));
    EXPECT_EQ(all.substr(0, got), echoed) << c.label;
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(Eventually([&] { return !StillConnected(clients[i].get()); }, wait::kEffect)) << unread[i].label;
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED)) << unread[i].label;
  }
  EXPECT_TRUE(LogGrows(kReplyTimeoutLine, before, 2));
  listener_.reset();  // it calls into `taken` and `asked`
}

// At most `connection_cap` connections live at once; a new one beyond cuts a
// connection that waits on its client (here an idle one), not the newcomer.
TEST_F(ListenerTest, BeyondTheCapAStallerIsCutNotTheNewcomer) {
  const std::wstring name = UniquePipeName("cap");
  ConnectionHooks hooks = EchoHooks();
  hooks.connection_cap = 3;
  ListenWith(name, std::move(hooks));
  const std::string line = "IPC connection error: connection limit of 1024 reached";
  const int before = StoodFor(line);
  std::vector<win::UniqueFile> idle;
  idle.reserve(3);
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectClient(name));
  // Each connection registers on a thread of the runtime, in no fixed order:
  // a newcomer served before the third idle one registered would find nobody
  // above the cap.
  ASSERT_TRUE(Eventually([] { return LiveConnectionCount() == 3; }, wait::kEffect));
  EXPECT_EQ(Exchange(name, Frame("newcomer")), Frame("echo:newcomer"));
  auto cut = [&] { return std::count_if(idle.begin(), idle.end(), [](auto& c) { return !StillConnected(c.get()); }); };
  EXPECT_TRUE(Eventually([&] { return cut() == 1; }, wait::kEffect));
  EXPECT_TRUE(LogGrows(line, before, 1));
  EXPECT_EQ(cut(), 1) << "only one was cut";
}

// Requests and replies take their bytes from one budget. A request whose next
// chunk does not fit has an older staller cut for it; a reply that finds no
// room before the reply deadline cuts its own connection.
TEST_F(ListenerTest, TheOldestStallerPaysForTheBudgetAndRepliesTakeTheirShare) {
  const std::wstring name = UniquePipeName("budget");
  ByteBudget budget(1100000);
  ConnectionHooks hooks = EchoHooks();
  hooks.budget = &budget;
  ListenWith(name, hooks);

  const int requests_before = StoodFor(kRequestOverBudgetLine);
  win::UniqueFile staller = ConnectClient(name);
  ASSERT_TRUE(WriteBytes(staller.get(), Frame(std::string(1000000, 's')).substr(0, 900000)));
  ASSERT_TRUE(Eventually([&] { return budget.InUse() > 850000; }, wait::kEffect));
  const std::string request(200000, 'n');
  EXPECT_EQ(Exchange(name, Frame(request)), Frame("echo:" + request));
  EXPECT_EQ(ReadUntilClosed(staller.get()), "") << "the staller was cut";
  EXPECT_TRUE(LogGrows(kRequestOverBudgetLine, requests_before, 1));
  EXPECT_TRUE(Eventually([&] { return budget.InUse() == 0; }, wait::kEffect)) << budget.InUse();

  // A reply larger than the budget never finds room.
  const std::wstring small_name = UniquePipeName("small-budget");
  ByteBudget small(65536);
  hooks.budget = &small;
  hooks.reply_deadline = 300ms;
  hooks.serve = [](rpc::HelperRequest) -> asio::awaitable<rpc::ReplyPlan> {
    co_return rpc::ReplyPlan{std::string(300000, 'h')};
  };
  PipeListener small_listener(io_, ToUtf8Lossy(small_name), hooks);
  small_listener.Start([](const std::string&) {});
  const std::string reply_line = "IPC connection error: reply byte budget of 64 MiB exhausted";
  const int replies_before = StoodFor(reply_line);
  EXPECT_EQ(Exchange(small_name, Frame("huge reply, please")), "");
  EXPECT_TRUE(LogGrows(reply_line, replies_before, 1));
  small_listener.Abandon();
  listener_.reset();  // its connections use `budget`
}

// Room in the budget goes to the requests waiting for it in the order they
// asked: a later request whose share would fit the little that is free waits
// behind an earlier one whose share does not. Neither is cut for the other
// (they stall on nobody); both get room once the holder lets go.
TEST_F(ListenerTest, RoomGoesToThoseWaitingInTheOrderTheyAsked) {
  const std::wstring name = UniquePipeName("in-turn");
  ByteBudget budget(300000);
  std::atomic<bool> holding{false}, let_go{false};
  ConnectionHooks hooks = EchoHooks();
  hooks.budget = &budget;
  hooks.screen = [&](std::string_view payload, std::uint64_t) -> Expected<rpc::HelperRequest, std::string> {
    if (payload.front() == 'h') {
      holding = true;
      Eventually([&] { return let_go.load(); }, wait::kEffect);
    }
    return Unexpected(std::to_string(payload.size()));
  };
  ListenWith(name, std::move(hooks));
  const int cuts_before = StoodFor(kRequestOverBudgetLine);

  std::vector<std::jthread> clients;
  const auto ask = [&](std::size_t size, char fill) {
    clients.emplace_back([&, size, fill] {
      EXPECT_EQ(Exchange(name, Frame(std::string(size, fill))), Frame(std::to_string(size))) << fill;
    });
  };
  ask(250000, 'h');  // holds most of the budget while its screening lasts
  ASSERT_TRUE(Eventually([&] { return holding.load(); }, wait::kEffect));
  ask(200000, 'f');  // its share does not fit: it waits
  ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 1; }, wait::kEffect));
  ask(30000, 'l');  // its share would fit, but the first waits
  EXPECT_TRUE(Eventually([&] { return budget.Waiting() == 2; }, wait::kEffect)) << "the later one took room";
  let_go = true;
  clients.clear();
  EXPECT_EQ(StoodFor(kRequestOverBudgetLine), cuts_before) << "nobody was cut";
  EXPECT_TRUE(Eventually([&] { return budget.InUse() == 0; }, wait::kEffect)) << budget.InUse();
  listener_.reset();  // its connections use `budget`
}

// A key holder's reply takes its room ahead of everyone, and when there is
// none, a stranger that holds it is cut for it: here one still sending its
// frame, whose whole share it holds.
TEST_F(ListenerTest, AKeyHoldersReplyCutsAStrangerForRoom) {
  const std::wstring name = UniquePipeName("ahead");
  ByteBudget budget(100000);
  ConnectionHooks hooks = EchoHooks();
  hooks.budget = &budget;
  hooks.serve = [](rpc::HelperRequest) -> asio::awaitable<rpc::ReplyPlan> {
    co_return rpc::ReplyPlan{std::string(60000, 'a')};
  };
  ListenWith(name, std::move(hooks));
  const int cuts_before = StoodFor(kRequestOverBudgetLine);
  win::UniqueFile stranger = ConnectClient(name);
  ASSERT_TRUE(WriteBytes(stranger.get(), Frame(std::string(80000, 's')).substr(0, 20000)));
  ASSERT_TRUE(Eventually([&] { return budget.InUse() > 70000; }, wait::kEffect));
  const std::string reply = Exchange(name, Frame("k"));
  EXPECT_TRUE(reply == Frame(std::string(60000, 'a'))) << reply.size();
  EXPECT_EQ(ReadUntilClosed(stranger.get()), "") << "cut, no reply";
  EXPECT_TRUE(LogGrows(kRequestOverBudgetLine, cuts_before, 1));
  listener_.reset();  // its connections use `budget`
}

// Requests beyond a connection's free bytes are screened one at a time,
// however many threads the runtime has; smaller ones side by side. Each
// screening holds its thread, as decoding does, until another has come in
// beside it, or all of the round's have started, or (for the large ones,
// which never meet) a while has passed.
TEST_F(ListenerTest, LargeRequestsAreScreenedOneAtATime) {
  const struct {
    std::size_t payload;
    std::chrono::milliseconds patience;
    int most_at_once;
  } cases[] = {
      {.payload = 100, .patience = wait::kEffect, .most_at_once = 2},
      {.payload = kFreeBytes + 1, .patience = 300ms, .most_at_once = 1},
  };
  constexpr int kClients = 3;
  const std::wstring name = UniquePipeName("large-screening");
  std::atomic<int> inside{0}, started{0}, most{0};
  std::chrono::milliseconds patience{};
  ConnectionHooks hooks = EchoHooks();
  hooks.screen = [&](std::string_view payload, std::uint64_t) -> Expected<rpc::HelperRequest, std::string> {
    ++started;
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
    Eventually([&] { return inside.load() > 1 || started.load() == kClients; }, patience);
    --inside;
    return Unexpected(std::to_string(payload.size()));
  };
  ListenWith(name, std::move(hooks));
  for (const auto& c : cases) {
    started = 0;
    most = 0;
    patience = c.patience;
    const std::string request = Frame(std::string(c.payload, 'q'));
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] { EXPECT_EQ(Exchange(name, request), Frame(std::to_string(c.payload))); });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(most.load(), c.most_at_once) << c.payload;
  }
}

// An admitted request is served beside the screening, not on its strand: a
// key holder's large request, once admitted, is answered while a stranger's
// large frame is being screened.
TEST_F(ListenerTest, AnAdmittedRequestIsServedBesideTheScreening) {
  const std::wstring name = UniquePipeName("beside");
  std::atomic<bool> admitted{false}, stranger_screened{false}, served{false};
  ConnectionHooks hooks = EchoHooks();
  hooks.screen = [&](std::string_view payload, std::uint64_t) -> Expected<rpc::HelperRequest, std::string> {
    if (payload.front() == 'k') {
      admitted = true;
      return Admitted(payload);
    }
    stranger_screened = true;
    // The stranger's screening holds the strand until the key holder is served.
    Eventually([&] { return served.load(); }, wait::kEffect);
    return Unexpected(std::string("refused"));
  };
  std::atomic<bool> served_beside{false};
  hooks.serve = [&](rpc::HelperRequest) -> asio::awaitable<rpc::ReplyPlan> {
    served_beside = Eventually([&] { return stranger_screened.load(); }, wait::kEffect);
    served = true;
    co_return rpc::ReplyPlan{"served"};
  };
  ListenWith(name, std::move(hooks));
  std::string key_holder_reply;
  std::jthread key_holder([&] { key_holder_reply = Exchange(name, Frame(std::string(kFreeBytes + 1, 'k'))); });
  ASSERT_TRUE(Eventually([&] { return admitted.load(); }, wait::kEffect));
  EXPECT_EQ(Exchange(name, Frame(std::string(kFreeBytes + 1, 's'))), Frame("refused"));
  key_holder.join();
  EXPECT_EQ(key_holder_reply, Frame("served"));
  EXPECT_TRUE(served_beside.load()) << "the stranger's screening ran while the key holder was served";
}

TEST_F(ListenerTest, OutOfMemoryEndsOnlyItsConnection) {
  const std::wstring name = UniquePipeName("oom");
  ConnectionHooks hooks = EchoHooks();
  hooks.serve = [](rpc::HelperRequest request) -> asio::awaitable<rpc::ReplyPlan> {
    if (request.body == "huge") throw std::bad_alloc();
    co_return rpc::ReplyPlan{"echo:" + request.body, false};
  };
  ListenWith(name, std::move(hooks));
  const std::string line = "IPC connection error: out of memory";
  const int before = StoodFor(line);
  EXPECT_EQ(Exchange(name, Frame("huge")), "");
  EXPECT_TRUE(LogGrows(line, before, 1));
  EXPECT_EQ(Exchange(name, Frame("next")), Frame("echo:next"));
}

// Clients that connect and leave at once, from several threads: the name
// always has an instance (busy at worst), because the listener makes the
// replacement before it hands a connected instance over.
TEST_F(ListenerTest, ConnectAndCloseFloodNeverFindsThePipeMissing) {
  const std::wstring name = UniquePipeName("flood");
  Listen(name);
  ASSERT_EQ(Exchange(name, Frame("ready")), Frame("echo:ready"));
  std::atomic<int> not_found{0}, opened{0};
  {
    std::vector<std::jthread> clients;
    clients.reserve(4);
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < 250;) {
          win::UniqueFile pipe(
              ::CreateFileW(name.c_str(), helperctl::kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
          if (pipe) {
            ++opened;
            ++i;
            continue;
          }
          if (::GetLastError() == ERROR_FILE_NOT_FOUND) ++not_found;
          ::WaitNamedPipeW(name.c_str(), 1000);
        }
      });
    }
  }
  EXPECT_EQ(opened.load(), 1000);
  EXPECT_EQ(not_found.load(), 0);
}

// Well-known SIDs as text, for reading the descriptor back.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  // The system allocates the text with LocalAlloc, so the caller has to free it.
  win::UniqueLocal<wchar_t> owned(text);
  return ToUtf8Lossy(text);
}

// The descriptor every instance is created with: a protected DACL whose
// clients may read and write but never create instances of the name.
TEST_F(ListenerTest, InstancesCarryADaclWithoutCreateInstanceForClients) {
  const std::wstring name = UniquePipeName("dacl");
  std::mutex mutex;
  std::vector<std::pair<std::string, ACCESS_MASK>> grants;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::string owner;
  Listen(name, [&](const std::wstring& n, DWORD open_mode, DWORD pipe_mode, SECURITY_ATTRIBUTES* security) {
    // Creation runs on a worker while the test thread later reads the same variables.
    std::lock_guard lock(mutex);
    // Once grants is filled, later instances pass through unexamined.
    if (grants.empty()) {
      EXPECT_EQ(security->nLength, sizeof(SECURITY_ATTRIBUTES));
      EXPECT_FALSE(security->bInheritHandle);
      DWORD revision = 0;
      ::GetSecurityDescriptorControl(security->lpSecurityDescriptor, &control, &revision);
      PSID owner_sid = nullptr;
      BOOL owner_defaulted = TRUE;
      EXPECT_TRUE(::GetSecurityDescriptorOwner(security->lpSecurityDescriptor, &owner_sid, &owner_defaulted));
      if (owner_sid) owner = SidText(owner_sid);
      EXPECT_FALSE(owner_defaulted);
      BOOL present = FALSE, defaulted = FALSE;
      PACL dacl = nullptr;
      EXPECT_TRUE(::GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted));
      // Without a DACL the loop is skipped and grants stays empty, which the comparison below
      // reports.
      for (DWORD i = 0; present && dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // SidStart is the first word of a SID stored inline at the end of the entry, so its
        // address serves as the SID pointer.
        grants.emplace_back(SidText(&allowed->SidStart), allowed->Mask);
      }
    }
    return CreateNamedPipeInstance(n, open_mode, pipe_mode, security);
  });
  ASSERT_EQ(Exchange(name, Frame("a")), Frame("echo:a"));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_EQ(owner, "S-1-5-18");
  // LocalSystem, Administrators, Authenticated Users, Interactive.
  const std::vector<std::pair<std::string, ACCESS_MASK>> expected{
      {"S-1-5-18", 0x12019f}, {"S-1-5-32-544", 0x12019b}, {"S-1-5-11", 0x12019b}, {"S-1-5-4", 0x12019b}};
  EXPECT_EQ(grants, expected);
  for (const auto& [sid, mask] : grants) {
    // 0x12019f and 0x12019b differ in the single bit 0x4, FILE_CREATE_PIPE_INSTANCE, which
    // LocalSystem alone holds.
    EXPECT_EQ((mask & FILE_CREATE_PIPE_INSTANCE) != 0, sid == "S-1-5-18") << sid;
    EXPECT_EQ(mask & (FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE), FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE)
        << sid;
    EXPECT_EQ(mask & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL), 0u) << sid;
  }
  listener_.reset();  // it calls into `grants`
}

TEST_F(ListenerTest, AbandonClosesTheWaitingInstance) {
  const std::wstring name = UniquePipeName("abandon");
  Listen(name);
  EXPECT_EQ(Exchange(name, Frame("a")), Frame("echo:a"));
  listener_->Abandon();
  win::UniqueFile late(
      ::CreateFileW(name.c_str(), helperctl::kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(late);
  EXPECT_EQ(failure_.get_future().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace trembit::helper::ipc
