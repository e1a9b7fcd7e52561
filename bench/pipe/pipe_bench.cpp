// Round trips over a named pipe, one exchange per connection: a bare
// overlapped echo server (this program, started again as a second process)
// against the helper's "helper.ping".
//
//   bench_pipe --helper-pipe NAME --key HEX [--requests N] [--clients 1,8]
//
// For each client count it reports requests per second and the p50/p99
// latency of the echo server, then of the helper, measured in the same run.
#include <windows.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/stream_handle.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/config_rules.h"
#include "base/hex.h"
#include "connect_pipe.h"
#include "ipc/frame.h"
#include "ipc/win/pipe_instance.h"
#include "request.h"
#include "trembit/utf.h"
#include "trembit/win/owners.h"
#include "win/pipe_access.h"

namespace {

using namespace trembit;
using Clock = std::chrono::steady_clock;
// Turns each awaited result into a tuple whose first element is the error code, so a client that
// hangs up leads to a plain `co_return` instead of an exception.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// --- the bare echo server: create, connect, read one frame, write it back ---

asio::awaitable<void> EchoOnce(asio::windows::stream_handle pipe) {
  // The stream handle is a by-value parameter, so it lives in the coroutine frame and the
  // connection closes on whichever path ends the coroutine. Prefix and payload are sent back
  // unchanged, which lets the client check the echo by size alone.
  helper::ipc::LengthPrefix prefix{};
  auto [e1, n1] = co_await asio::async_read(pipe, asio::buffer(prefix), kTuple);
  if (e1) co_return;
  std::string payload(helper::ipc::DecodeLength(prefix), '\0');
  auto [e2, n2] = co_await asio::async_read(pipe, asio::buffer(payload), kTuple);
  if (e2) co_return;
  auto [e3, n3] = co_await asio::async_write(pipe, asio::buffer(prefix), kTuple);
  if (e3) co_return;
  // The result of the last write is dropped because the exchange ends here whether it worked or
  // not.
  co_await asio::async_write(pipe, asio::buffer(payload), kTuple);
}

// Keeps one unconnected instance waiting at a time: once a client arrives, that instance moves to
// its own `EchoOnce` coroutine and the loop creates the next one. In between, a client can find no
// free instance, which is why `OpenPipe` retries. `io` and `stopping` are references and must
// outlive this coroutine, while `name` is its own copy.
asio::awaitable<void> EchoListener(asio::io_context& io, std::wstring name, std::atomic<bool>& stopping) {
  while (!stopping) {
    win::UniqueFile raw(
        helper::ipc::CreateNamedPipeInstance(name, helper::ipc::kOpenMode, helper::ipc::kPipeMode, nullptr));
    if (!raw) co_return;
    // `release` hands the handle to the Asio stream, which closes it from now on; without it both
    // owners would close the same handle.
    asio::windows::stream_handle pipe(io, raw.release());
    auto [error, unused] = co_await bench::AsyncConnectPipe(pipe, kTuple);
    // A failed connect discards only this instance; the loop condition then looks at `stopping`
    // again before another one is made.
    if (error) continue;
    asio::co_spawn(io, EchoOnce(std::move(pipe)), asio::detached);
  }
}

class EchoServer {
 public:
  explicit EchoServer(std::wstring name) : name_(std::move(name)) {
    asio::co_spawn(io_, EchoListener(io_, name_, stopping_), asio::detached);
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  }
  // NOLINTNEXTLINE(bugprone-exception-escape): stop() and the guard's reset throw nothing, undeclared
  ~EchoServer() {
    stopping_ = true;
    // Wakes the listener's pending connect so it sees `stopping_`.
    win::UniqueFile poke(
        ::CreateFileW(name_.c_str(), helperctl::kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    poke.reset();
    guard_.reset();
    io_.stop();
    // The workers (std::jthread) are joined as the members go, before io_.
  }

 private:
  std::wstring name_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> workers_;
};

// --- the client side ---

std::optional<win::UniqueFile> OpenPipe(const std::wstring& name) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    win::UniqueFile pipe(
        ::CreateFileW(name.c_str(), helperctl::kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) return pipe;
    const DWORD error = ::GetLastError();
    // Not found: for a moment no instance exists (the last one closed before
    // the server made the next).
    if (error == ERROR_FILE_NOT_FOUND) {
      ::Sleep(1);
      continue;
    }
    if (error != ERROR_PIPE_BUSY) return std::nullopt;
    ::WaitNamedPipeW(name.c_str(), 1000);
  }
  return std::nullopt;
}

// A single read may deliver fewer bytes than asked for, so the position and the remaining size
// advance until nothing is left. A size of 0 succeeds without reading, which covers an empty
// payload.
bool ReadExactly(HANDLE pipe, char* data, DWORD size) {
  while (size > 0) {
    DWORD got = 0;
    if (!::ReadFile(pipe, data, size, &got, nullptr) || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

// One exchange; returns the reply payload or nothing on a transport failure.
std::optional<std::string> RoundTrip(const std::wstring& name, const std::string& frame) {
  // The handle is opened without the overlapped flag, so the write and reads below block this
  // client thread. It closes on return, which makes connection setup part of each measured round
  // trip.
  auto pipe = OpenPipe(name);
  if (!pipe) return std::nullopt;
  DWORD written = 0;
  if (!::WriteFile(pipe->get(), frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr)) return std::nullopt;
  helper::ipc::LengthPrefix prefix{};
  if (!ReadExactly(pipe->get(), reinterpret_cast<char*>(prefix.data()), 4)) return std::nullopt;
  std::string reply(helper::ipc::DecodeLength(prefix), '\0');
  if (!ReadExactly(pipe->get(), reply.data(), static_cast<DWORD>(reply.size()))) return std::nullopt;
  return reply;
}

// Puts the encoded length in front: a payload of 100 bytes becomes a frame of 104. The echo check
// in `main` relies on that difference of 4.
std::string Framed(const std::string& payload) {
  const auto prefix = helper::ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

// Rate and percentiles cover successful exchanges only and stay 0 when there were none.
struct Figures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int failures = 0;
};

// `clients` threads share `total` requests; each request's frame comes from `make_frame`.
Figures Measure(const std::wstring& name, int clients, int total, const std::function<std::string()>& make_frame,
                const std::function<bool(const std::string&)>& reply_ok) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        while (next.fetch_add(1) < total) {
          const std::string frame = make_frame();
          const auto t0 = Clock::now();
          const auto reply = RoundTrip(name, frame);
          const auto t1 = Clock::now();
          if (!reply || !reply_ok(*reply)) {
            failures.fetch_add(1);
            continue;
          }
          latencies[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
      });
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.failures = failures.load();
  if (all.empty()) return f;
  f.requests_per_second = static_cast<double>(all.size()) / seconds;
  f.p50_ms = all[all.size() / 2];
  f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return f;
}

void Print(const char* server, int clients, const Figures& f) {
  std::printf("%-6s clients=%d  %8.1f req/s  p50 %6.2f ms  p99 %6.2f ms  failures %d\n", server, clients,
              f.requests_per_second, f.p50_ms, f.p99_ms, f.failures);
  std::fflush(stdout);
}

// The echo server runs in a process of its own, like the helper, so neither
// server shares a process with the clients.
class EchoProcess {
 public:
  explicit EchoProcess(const std::wstring& name) {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The program path is quoted because it may contain blanks. `CreateProcessW` may write into
    // the command line, so it gets the string's own writable buffer.
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --serve-echo " + name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      process_.reset(info.hProcess);
      // The thread handle is not needed and closes at the end of this block; the process handle is
      // kept for termination.
      win::UniqueHandle thread(info.hThread);
    }
    // Ready once the first instance exists.
    for (int i = 0; process_ && i < 500 && !::WaitNamedPipeW(name.c_str(), 10); ++i) ::Sleep(10);
  }
  ~EchoProcess() {
    if (process_) {
      ::TerminateProcess(process_.get(), 0);
      ::WaitForSingleObject(process_.get(), 5000);
    }
  }
  // Tells only whether the process was created, not whether its pipe appeared within the wait.
  bool Started() const { return static_cast<bool>(process_); }

 private:
  win::UniqueHandle process_;
};

int Usage() {
  std::fputs("usage: bench_pipe --helper-pipe NAME --key HEX [--requests N] [--clients 1,8]\n", stderr);
  return 2;
}

}  // namespace

namespace {

int RunBench(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve-echo") {
    EchoServer server(ToUtf16Lossy(argv[2]));
    ::Sleep(INFINITE);  // ended by the measuring process
  }
  std::string helper_pipe;
  std::string key_hex;
  int requests = 2000;
  std::vector<int> client_counts{1, 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--helper-pipe") helper_pipe = value;
    else if (name == "--key") key_hex = value;
    else if (name == "--requests") requests = std::max(1, std::atoi(value.c_str()));
    else if (name == "--clients") {
      client_counts.clear();
      for (std::size_t pos = 0; pos <= value.size();) {
        const std::size_t comma = std::min(value.find(',', pos), value.size());
        client_counts.push_back(std::max(1, std::atoi(value.substr(pos, comma - pos).c_str())));
        pos = comma + 1;
      }
    } else return Usage();
  }
  if (helper_pipe.empty() || key_hex.empty()) return Usage();
  const auto key_bytes = helper::DecodeHex(key_hex);
  if (!key_bytes) return Usage();

  const auto signed_ping = [&] {
    helperctl::RequestFields fields{"bench", "helper.ping", "", static_cast<std::uint64_t>(std::time(nullptr)), 1};
    return Framed(helperctl::RequestJson(fields, *key_bytes).value());
  };
  const std::string echo_frame = signed_ping();  // same size as the helper's requests
  const std::wstring echo_name = L"\\\\.\\pipe\\trembit-bench-echo-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring helper_name = ToUtf16Lossy(helper_pipe);

  EchoProcess echo(echo_name);
  if (!echo.Started()) {
    std::fputs("bench_pipe: could not start the echo server process\n", stderr);
    return 1;
  }
  std::printf("%d requests per measurement, one exchange per connection\n", requests);
  int failures = 0;
  for (int clients : client_counts) {
    const Figures e = Measure(
        // NOLINTNEXTLINE(performance-no-automatic-move): each exchange is given its own copy of the frame
        echo_name, clients, requests, [&] { return echo_frame; },
        [&](const std::string& reply) { return reply.size() + 4 == echo_frame.size(); });
    Print("echo", clients, e);
    const Figures h = Measure(helper_name, clients, requests, signed_ping,
                              [](const std::string& reply) { return reply.find(R"("ok":true)") != std::string::npos; });
    Print("helper", clients, h);
    failures += e.failures + h.failures;
    if (e.requests_per_second > 0) {
      std::printf("helper/echo at %d clients: %.0f%%\n", clients,
                  100.0 * h.requests_per_second / e.requests_per_second);
    }
  }
  // A failed exchange or a reply that is not the expected one makes the run
  // (and the smoke test in the test run) fail, whatever the figures.
  if (failures > 0) {
    std::fprintf(stderr, "bench_pipe: %d exchanges failed or got a wrong reply\n", failures);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunBench(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_pipe: %s\n", error.what());
    return 1;
  }
}
