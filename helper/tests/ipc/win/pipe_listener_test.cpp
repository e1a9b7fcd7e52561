/*
 * Drives PipeListener over real named pipes, with the server on two io_context workers and a
 * blocking client on the test thread. Tests change the server's behaviour at two points: the
 * ConnectionHooks, which produce replies and set deadlines, and the CreatePipeInstance function,
 * which can record, refuse or inspect each creation. Results come back as the bytes a client
 * reads, as lines in the shared activity log, or through the failure callback given to Start.
 * Creation functions that capture a test's locals must outlive the listener, so those tests reset
 * it before they return.
 */
#include "ipc/win/pipe_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <sddl.h>
#include <set>
#include <thread>

#include "base/activity_log.h"
#include "ipc/win/pipe_test_client.h"
#include "trembit/utf.h"

namespace trembit::helper::ipc {
namespace {

using testing::ConnectClient;
using testing::Frame;
using testing::ReadUntilClosed;
using testing::WriteBytes;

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

  // Answers every payload with "echo:" + payload; stops when it is "stop".
  ConnectionHooks EchoHooks() {
    ConnectionHooks hooks;
    // The lambda captures nothing, which matters for a coroutine: captures live in the closure
    // object and not in the coroutine frame, so they could dangle after a suspension.
    hooks.answer = [](std::string_view payload) -> asio::awaitable<rpc::ReplyPlan> {
      co_return rpc::ReplyPlan{"echo:" + std::string(payload), payload == "stop"};
    };
    // Runs on a worker while the test thread reads the count, hence the atomic.
    hooks.raise_stop = [this] { stops_.fetch_add(1); };
    return hooks;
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
  // Earlier tests write to the same log, so only the change in its length says something about
  // this one.
  const auto before = GetActivityLog().Copy().size();
  for (const std::string& partial : {std::string(), std::string("\x05\x00")}) {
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
  // A full-size request is read; its echo is five bytes over the limit.
  EXPECT_EQ(Exchange(name, Frame(std::string(1048576, 'a'))), "");
  // 1048576 payload bytes plus the 5 of "echo:" make 1048581. Reading the log straight after the
  // exchange needs the error to be logged before the pipe is closed.
  EXPECT_EQ(GetActivityLog().Copy().back(), "IPC connection error: frame too large: 1048581");
  EXPECT_EQ(stops_.load(), 0);
}

TEST_F(ListenerTest, RaisesTheStopOnlyAfterTheReplyWasWritten) {
  const std::wstring name = UniquePipeName("stop");
  Listen(name);
  EXPECT_EQ(Exchange(name, Frame("stop")), Frame("echo:stop"));
  EXPECT_EQ(stops_.load(), 1);
}

// Windows refuses a first instance (FILE_FLAG_FIRST_PIPE_INSTANCE) on a name
// that is already served; Wine does not, so this stand-in for
// CreateNamedPipeW applies that rule over the real call.
class FirstInstanceRule {
 public:
  // The returned function holds a pointer to this object, so the rule must outlive each listener
  // that uses it. Several listeners may share one rule; that is how the second learns that the
  // name is taken.
  CreatePipeInstance Creator() {
    return [this](const std::wstring& name, DWORD open_mode, DWORD pipe_mode, SECURITY_ATTRIBUTES* security) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the check, so refused attempts are listed too.
        calls_.push_back(open_mode);
        const bool first = (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0;
        if (first && served_.contains(name)) {
          ::SetLastError(ERROR_ACCESS_DENIED);
          return INVALID_HANDLE_VALUE;
        }
        // Names are never taken out again: a name counts as served even after its instances have
        // closed.
        served_.insert(name);
      }
      // The rule has already been applied above, so the flag is masked out of the real call, which
      // runs outside the lock.
      return CreateNamedPipeInstance(name, open_mode & ~FILE_FLAG_FIRST_PIPE_INSTANCE, pipe_mode, security);
    };
  }
  std::vector<DWORD> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::set<std::wstring> served_;
  std::vector<DWORD> calls_;
};

TEST_F(ListenerTest, SecondListenerOnAServedNameFailsAtItsFirstInstance) {
  const std::wstring name = UniquePipeName("first");
  FirstInstanceRule rule;
  Listen(name, rule.Creator());
  EXPECT_EQ(Exchange(name, Frame("a")), Frame("echo:a"));
  // Only the first instance of a listener run asks to be the first.
  const auto first_calls = rule.Calls();
  // The listener replaces an instance before handing it over, so one answered exchange implies at
  // least two creations.
  ASSERT_GE(first_calls.size(), 2u);
  EXPECT_EQ(first_calls[0], kOpenMode | FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_EQ(first_calls[1], kOpenMode);

  PipeListener second(io_, ToUtf8Lossy(name), EchoHooks(), rule.Creator());
  std::promise<std::string> second_failure;
  second.Start([&](std::string error) { second_failure.set_value(std::move(error)); });
  auto failed = second_failure.get_future();
  // A bounded wait, so that a listener which wrongly starts fails the test instead of hanging it
  // in get().
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Error 5 is ERROR_ACCESS_DENIED. Just the suffix is compared, because the system's message text
  // depends on the language.
  EXPECT_TRUE(failed.get().ends_with(" (os error 5)"));
  // The first listener keeps serving.
  EXPECT_EQ(Exchange(name, Frame("b")), Frame("echo:b"));
  listener_.reset();  // it calls into `rule`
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
// once a second, the next line counting those held back.
TEST_F(ListenerTest, RepeatedCreationFailuresAreLoggedOnceASecond) {
  const std::wstring name = UniquePipeName("throttle");
  std::atomic<int> calls{0};
  Listen(name, [&](const std::wstring& n, DWORD open_mode, DWORD pipe_mode, SECURITY_ATTRIBUTES* security) {
    // Everything after the first instance fails. No client connects in this test, so it relies on
    // the listener asking for its second instance without waiting for one.
    if (calls.fetch_add(1) > 0) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return INVALID_HANDLE_VALUE;
    }
    return CreateNamedPipeInstance(n, open_mode, pipe_mode, security);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  listener_.reset();  // it calls into `calls`
  std::vector<std::string> lines = GetActivityLog().Copy();
  // Keeps the lines with error 14, ERROR_OUTOFMEMORY, so that the error 8 lines of the retry test
  // in the same log are not counted.
  std::erase_if(lines, [](const std::string& line) {
    return !line.starts_with("Failed to create pipe instance: ") || line.find(" (os error 14)") == std::string::npos;
  });
  // 2500 ms at one try per 100 ms gives about 25 calls; 10 leaves room for a slow machine. Lines
  // are due near 0, 1 and 2 seconds, so about three, with one either way allowed.
  EXPECT_GE(calls.load(), 10);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 4u);
  // The first line has nothing held back before it; the second follows roughly nine unlogged
  // failures and must mention them.
  EXPECT_NE(lines[1].find(" more like it since the last such line)"), std::string::npos) << lines[1];
}

// A client that withholds its request, or does not take its reply, is cut
// off at the deadline with one line; the listener goes on serving.
TEST_F(ListenerTest, DeadlinesCutOffSlowClients) {
  const std::wstring name = UniquePipeName("deadline");
  ConnectionHooks hooks = EchoHooks();
  hooks.request_deadline = std::chrono::milliseconds(300);
  hooks.reply_deadline = std::chrono::milliseconds(300);
  ListenWith(name, std::move(hooks));
  const std::string waiting = "IPC connection error: timed out waiting for the request";
  const std::pair<const char*, std::string> cases[] = {
      {"idle", ""},
      {"header only", std::string("\x00\x00\x10\x00", 4)},
      {"part of the payload", std::string("\x0a\x00\x00\x00hello", 9)},
  };
  // The header-only case announces 0x100000 = 1048576 bytes and sends none; the last announces 10
  // and sends 5. Their explicit lengths keep the NUL bytes in the strings.
  for (const auto& [label, sent] : cases) {
    const auto before = GetActivityLog().Copy().size();
    // The server closes the connection: the read ends without a reply.
    EXPECT_EQ(Exchange(name, sent), "") << label;
    const auto lines = GetActivityLog().Copy();
    ASSERT_EQ(lines.size(), before + 1) << label;
    EXPECT_EQ(lines.back(), waiting) << label;
  }

  // A reply larger than the pipe's buffer that the client never reads.
  win::UniqueFile reluctant = ConnectClient(name);
  ASSERT_TRUE(reluctant);
  ASSERT_TRUE(WriteBytes(reluctant.get(), Frame(std::string(300000, 'r'))));
  // This client never reads, so it cannot notice the close; the log is polled instead, for up to
  // 500 x 10 ms = 5 seconds.
  for (int i = 0; i < 500 && GetActivityLog().Copy().back() != "IPC connection error: timed out writing the reply";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(GetActivityLog().Copy().back(), "IPC connection error: timed out writing the reply");
  EXPECT_EQ(Exchange(name, Frame("after")), Frame("echo:after"));
}

TEST_F(ListenerTest, OutOfMemoryEndsOnlyItsConnection) {
  const std::wstring name = UniquePipeName("oom");
  ConnectionHooks hooks = EchoHooks();
  hooks.answer = [](std::string_view payload) -> asio::awaitable<rpc::ReplyPlan> {
    // Thrown inside the coroutine body, so the exception reaches the listener when it awaits the
    // answer, not when it calls the hook.
    if (payload == "huge") throw std::bad_alloc();
    co_return rpc::ReplyPlan{"echo:" + std::string(payload), false};
  };
  ListenWith(name, std::move(hooks));
  EXPECT_EQ(Exchange(name, Frame("huge")), "");
  EXPECT_EQ(GetActivityLog().Copy().back(), "IPC connection error: out of memory");
  EXPECT_EQ(Exchange(name, Frame("next")), Frame("echo:next"));
}

// Clients that connect and leave at once, from several threads: the name
// always has an instance (busy at worst), because the listener makes the
// replacement before it hands a connected instance over.
TEST_F(ListenerTest, ConnectAndCloseFloodNeverFindsThePipeMissing) {
  const std::wstring name = UniquePipeName("flood");
  Listen(name);
  // Proves that the name exists before the flood, so a later ERROR_FILE_NOT_FOUND can't come from
  // a listener still starting up.
  ASSERT_EQ(Exchange(name, Frame("ready")), Frame("echo:ready"));
  std::atomic<int> not_found{0}, opened{0};
  {
    std::vector<std::jthread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        // The index advances only after a successful open, so busy attempts are repeated and 4
        // threads x 250 opens give exactly 1000. Leaving the iteration closes the pipe at once.
        for (int i = 0; i < 250;) {
          win::UniqueFile pipe(
              ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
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
  // One direct open without retries; ConnectClient would keep trying for about 5 seconds before
  // giving up.
  win::UniqueFile late(
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(late);
  // A zero wait just asks whether the promise was set: abandoning must not be reported as a
  // failure.
  EXPECT_EQ(failure_.get_future().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace trembit::helper::ipc
