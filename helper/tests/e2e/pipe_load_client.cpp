// pipe_load_client: drives the installed helper service the way hostile and
// busy clients would, many connections per run, and prints what happened as
// "name=value" lines for test_hostile_clients.py.
//
//   pipe_load_client [--pipe NAME] [--key HEX] COMMAND ...
//     pings TOTAL CONCURRENCY   TOTAL signed pings over CONCURRENCY threads, one
//                               connection each
//     flood THREADS PER_THREAD  connect and close at once, from every thread
//     hold COUNT HEX [--ping]   COUNT connections that each send the bytes HEX
//                               ("-" for none) and then wait for the server to
//                               close them; with --ping, one timed ping while
//                               they all wait
//     stop                      a signed helper.stop_service, then the time until
//                               the server's process has ended
//     squat NAME                serves one connection on pipe NAME as an ordinary
//                               program and prints how many bytes it received
//     race CORE DELAY_MS        a signed core.start of CORE and, DELAY_MS after it
//                               was sent, a signed helper.stop_service on a
//                               second connection; then waits for the server's
//                               process to end
//     pairs CORE COUNT          COUNT times a core.start of CORE, then a core.stop
//                               (a start Wine failed to launch is asked again)
//     big COMPLETE PARTIAL      PARTIAL connections that send the first half of a
//                               1 MiB request and stall, then COMPLETE that
//                               send all of one and never read the reply, all
//                               written at once; then one timed ping while they
//                               are held
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/config_rules.h"
#include "base/hex.h"
#include "ipc/frame.h"
#include "request.h"
#include "trembit/expected.h"
#include "trembit/utf.h"
#include "trembit/win/command_line.h"
#include "trembit/win/owners.h"
#include "win/pipe_client.h"

namespace {

using namespace trembit;
using trembit::Expected;
using trembit::Unexpected;
using Clock = std::chrono::steady_clock;

struct Settings {
  std::wstring pipe = L"\\\\.\\pipe\\Trembit.Helper";
  std::vector<std::uint8_t> key;
  helperctl::ExpectedServer expected;
  std::shared_ptr<helperctl::PipeServerCheck> server;  // made from `expected` once the options are read
};

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A signed request of `method` with `body`, as one frame.
std::string SignedFrame(const Settings& settings, const std::string& id, const std::string& method,
                        const std::string& body = "", std::uint32_t version = 1) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string payload =
      helperctl::RequestJson({id, method, body, static_cast<std::uint64_t>(now.count()), version}, settings.key);
  const auto prefix = helper::ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

std::string SignedPing(const Settings& settings, const std::string& id) {
  return SignedFrame(settings, id, "helper.ping");
}

// One exchange through the client library; succeeds for an ok reply, else
// fails with the error text or the reply.
Expected<void> Ask(const Settings& settings, const std::string& frame) {
  auto result = helperctl::Exchange(settings.pipe, frame, std::chrono::seconds(10), *settings.server);
  if (!result) return Unexpected(result.error().message);
  const std::string& reply = *result;
  if (reply.find("\"ok\":true") == std::string::npos) return Unexpected("not ok: " + reply);
  return {};
}

Expected<void> Ping(const Settings& settings, const std::string& id) {
  return Ask(settings, SignedPing(settings, id));
}

// The server process of the pipe, found through one connection.
DWORD ServerProcess(const Settings& settings) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    win::UniqueFile pipe(::CreateFileW(settings.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    ULONG id = 0;
    if (pipe && ::GetNamedPipeServerProcessId(pipe.get(), &id)) return id;
    ::Sleep(10);
  }
  return 0;
}

// The server's working set as the system reports it ("<label>.working_set=").
void PrintWorkingSet(const char* label, HANDLE process) {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  const bool have_memory = ::GetProcessMemoryInfo(process, &memory, sizeof memory);
  std::printf("%s.working_set=%lld\n", label, have_memory ? static_cast<long long>(memory.WorkingSetSize) : -1LL);
  std::printf("%s.peak_working_set=%lld\n", label,
              have_memory ? static_cast<long long>(memory.PeakWorkingSetSize) : -1LL);
  std::fflush(stdout);
}

int Pings(const Settings& settings, int total, int concurrency) {
  std::atomic<int> next{0}, ok{0}, failed{0};
  std::atomic<long long> slowest{0};
  std::mutex print_mutex;
  std::string first_error;
  auto worker = [&] {
    for (int i = next++; i < total; i = next++) {
      const auto start = Clock::now();
      const auto pinged = Ping(settings, "load-" + std::to_string(i));
      const long long took = MsSince(start);
      for (long long seen = slowest.load(); took > seen && !slowest.compare_exchange_weak(seen, took);) {}
      std::lock_guard lock(print_mutex);
      if (pinged) {
        ++ok;
      } else if (failed++ == 0) {
        first_error = pinged.error();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < concurrency; ++t) threads.emplace_back(worker);
  }
  std::printf("ok=%d\nfailed=%d\nslowest_ms=%lld\n", ok.load(), failed.load(), slowest.load());
  if (!first_error.empty()) std::printf("first_error=%s\n", first_error.c_str());
  return failed == 0 ? 0 : 1;
}

int Flood(const Settings& settings, int threads, int per_thread) {
  std::atomic<int> opened{0}, not_found{0}, gave_up{0}, other{0};
  auto worker = [&] {
    for (int i = 0; i < per_thread; ++i) {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      for (;;) {
        win::UniqueFile pipe(::CreateFileW(settings.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) {
          ++opened;
          break;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) ++not_found;
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) {
          ++other;
          break;
        }
        if (Clock::now() > deadline) {
          ++gave_up;
          break;
        }
        if (error == ERROR_PIPE_BUSY) ::WaitNamedPipeW(settings.pipe.c_str(), 1000);
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  }
  std::printf("opened=%d\nnot_found=%d\ngave_up=%d\nother=%d\n", opened.load(), not_found.load(), gave_up.load(),
              other.load());
  return 0;
}

int Hold(const Settings& settings, int count, const std::string& bytes, bool timed_ping) {
  win::UniqueHandle helper(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ServerProcess(settings)));
  if (helper) PrintWorkingSet("before_hold", helper.get());
  std::vector<win::UniqueFile> clients;
  std::vector<Clock::time_point> opened_at;
  for (int i = 0; i < count; ++i) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    win::UniqueFile pipe;
    while (!pipe && Clock::now() < deadline) {
      pipe.reset(::CreateFileW(settings.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (!pipe) ::WaitNamedPipeW(settings.pipe.c_str(), 100);
    }
    if (!pipe) {
      std::printf("open_failed_at=%d\n", i);
      return 1;
    }
    DWORD written = 0;
    if (!bytes.empty()) ::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    opened_at.push_back(Clock::now());
    clients.push_back(std::move(pipe));
  }
  std::printf("held=%d\n", count);
  if (helper) PrintWorkingSet("while_held", helper.get());
  if (timed_ping) {
    const auto start = Clock::now();
    const auto pinged = Ping(settings, "during-hold");
    std::printf("ping_ms=%lld\nping_ok=%d\n", MsSince(start), pinged ? 1 : 0);
    if (!pinged) std::printf("ping_error=%s\n", pinged.error().c_str());
  }
  std::fflush(stdout);
  // Each blocking read ends when the server closes that connection.
  long long first_ms = -1, last_ms = -1;
  int closed = 0;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(clients[i].get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {}
    const long long after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened_at[i]).count();
    if (first_ms < 0 || after < first_ms) first_ms = after;
    last_ms = std::max(last_ms, after);
    ++closed;
  }
  std::printf("closed=%d\nclosed_after_min_ms=%lld\nclosed_after_max_ms=%lld\n", closed, first_ms, last_ms);
  return 0;
}

int Stop(const Settings& settings) {
  win::UniqueHandle helper(::OpenProcess(SYNCHRONIZE, FALSE, ServerProcess(settings)));
  if (!helper) throw std::runtime_error("cannot open the server process");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string payload = helperctl::RequestJson(
      {"stop", "helper.stop_service", "", static_cast<std::uint64_t>(now.count()), 1}, settings.key);
  const auto prefix = helper::ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()));
  const auto start = Clock::now();
  auto result = helperctl::Exchange(settings.pipe, std::string(prefix.begin(), prefix.end()) + payload,
                                    std::chrono::seconds(10), *settings.server);
  std::printf("stop_reply_ok=%d\n", result && result->find("\"ok\":true") != std::string::npos ? 1 : 0);
  const bool ended = ::WaitForSingleObject(helper.get(), 30000) == WAIT_OBJECT_0;
  std::printf("ended=%d\nended_after_ms=%lld\n", ended ? 1 : 0, MsSince(start));
  return 0;
}

int Race(const Settings& settings, const std::string& core, int delay_ms) {
  win::UniqueHandle helper(::OpenProcess(SYNCHRONIZE, FALSE, ServerProcess(settings)));
  if (!helper) throw std::runtime_error("cannot open the server process");
  const std::string start_frame = SignedFrame(settings, "race-start", "core.start", helperctl::StartBody(core, "", {}));
  const std::string stop_frame = SignedFrame(settings, "race-stop", "helper.stop_service");
  Expected<void> started = Unexpected("not asked");
  Expected<void> stopped = Unexpected("not asked");
  {
    std::jthread starter([&] { started = Ask(settings, start_frame); });
    ::Sleep(static_cast<DWORD>(delay_ms));
    stopped = Ask(settings, stop_frame);
  }
  const bool ended = ::WaitForSingleObject(helper.get(), 30000) == WAIT_OBJECT_0;
  std::printf("start_ok=%d\nstop_ok=%d\nended=%d\n", started ? 1 : 0, stopped ? 1 : 0, ended ? 1 : 0);
  if (!started) std::printf("start_error=%s\n", started.error().c_str());
  return 0;
}

// A start the helper refused because Wine failed to start the core's process:
// Wine's process creation fails with STATUS_INTERNAL_ERROR (1359) when the new
// process ended before its start-up was done, which Wine 8 does now and then
// under load ("failed to map the shared user data"). Not the helper's doing.
bool WineFailedToStartTheCore(const Expected<void>& started) {
  return !started && started.error().find("\"CORE_START_FAILED\"") != std::string::npos &&
         started.error().find("(os error 1359)") != std::string::npos;
}

// Each pair's start is asked again, at most twice, after Wine failed to start
// the core (counted as wine_start_failures), as the harness does for programs.
int Pairs(const Settings& settings, const std::string& core, int count) {
  int ok = 0;
  int wine_start_failures = 0;
  std::string first_error;
  auto start = [&] {
    return Ask(settings, SignedFrame(settings, "pair-start", "core.start", helperctl::StartBody(core, "", {})));
  };
  for (int i = 0; i < count; ++i) {
    auto started = start();
    for (int retry = 0; retry < 2 && WineFailedToStartTheCore(started); ++retry) {
      ++wine_start_failures;
      started = start();
    }
    auto stopped = Ask(settings, SignedFrame(settings, "pair-stop", "core.stop"));
    if (started && stopped) {
      ++ok;
    } else if (first_error.empty()) {
      first_error = started ? stopped.error() : started.error();
    }
  }
  std::printf("ok=%d\nfailed=%d\nwine_start_failures=%d\n", ok, count - ok, wine_start_failures);
  if (!first_error.empty()) std::printf("first_error=%s\n", first_error.c_str());
  return 0;
}

// One connection writing its bytes without waiting for the server to take them.
struct PendingWrite {
  win::UniqueFile pipe;
  win::UniqueHandle done;
  OVERLAPPED overlapped{};
};

int Big(const Settings& settings, int complete, int partial) {
  win::UniqueHandle helper(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ServerProcess(settings)));
  if (helper) PrintWorkingSet("before_hold", helper.get());
  // A ping whose ignored body fills the frame to its limit, sent as protocol
  // version 2: it is read and decoded in full like any request, and answered
  // "UNSUPPORTED_VERSION" without a log line. Under load a version 1 request
  // would be handled more than 5 s after signing, and its refusal lines
  // would crowd the budget's line out of the log's places for unadmitted
  // lines before it could be counted.
  const std::string body(helper::kFrameLimit - 400, 'x');
  const std::string frame = SignedFrame(settings, "big", "helper.ping", body, 2);
  if (frame.size() - 4 > helper::kFrameLimit) throw std::runtime_error("the big request does not fit a frame");
  const std::string half = frame.substr(0, frame.size() / 2);
  std::vector<std::unique_ptr<PendingWrite>> writes;
  for (int i = 0; i < partial + complete; ++i) {
    auto write = std::make_unique<PendingWrite>();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!write->pipe && Clock::now() < deadline) {
      write->pipe.reset(::CreateFileW(settings.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (!write->pipe) ::WaitNamedPipeW(settings.pipe.c_str(), 100);
    }
    if (!write->pipe) {
      std::printf("open_failed_at=%d\n", i);
      return 1;
    }
    write->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    write->overlapped.hEvent = write->done.get();
    const std::string& bytes = i < partial ? half : frame;
    if (!::WriteFile(write->pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write->overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      ::SetEvent(write->done.get());  // refused at once: counted below
    }
    writes.push_back(std::move(write));
  }
  // The complete requests are taken (or cut) quickly; the partial ones stay.
  int taken = 0, cut = 0;
  const auto settle = Clock::now() + std::chrono::seconds(3);
  for (auto& write : writes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settle - Clock::now()).count();
    if (::WaitForSingleObject(write->done.get(), static_cast<DWORD>(std::max<long long>(0, left))) != WAIT_OBJECT_0) {
      continue;
    }
    DWORD written = 0;
    if (::GetOverlappedResult(write->pipe.get(), &write->overlapped, &written, FALSE)) {
      ++taken;
    } else {
      ++cut;
    }
  }
  std::printf("held=%d\ntaken=%d\ncut=%d\n", partial + complete, taken, cut);
  if (helper) PrintWorkingSet("while_held", helper.get());
  const auto start = Clock::now();
  const auto pinged = Ping(settings, "during-big");
  std::printf("ping_ms=%lld\nping_ok=%d\n", MsSince(start), pinged ? 1 : 0);
  if (!pinged) std::printf("ping_error=%s\n", pinged.error().c_str());
  if (helper) PrintWorkingSet("after_ping", helper.get());
  // The log as it is while the connections are held (closing them adds a
  // line for each partial request).
  auto logs = helperctl::Exchange(settings.pipe, SignedFrame(settings, "big-logs", "helper.logs"),
                                  std::chrono::seconds(10), *settings.server);
  if (const std::string* reply = logs ? &*logs : nullptr) {
    int lines = 0;
    for (std::size_t at = 0; (at = reply->find("request byte budget of 64 MiB exhausted", at)) != std::string::npos;
         ++at) {
      ++lines;
    }
    int refused = 0;
    for (std::size_t at = 0; (at = reply->find("Authentication failed", at)) != std::string::npos; ++at) ++refused;
    std::printf("budget_lines=%d\nrefusal_lines=%d\n", lines, refused);
  }
  for (auto& write : writes) {
    ::CancelIoEx(write->pipe.get(), &write->overlapped);
    DWORD written = 0;
    ::GetOverlappedResult(write->pipe.get(), &write->overlapped, &written, TRUE);
  }
  return 0;
}

int Squat(const std::wstring& name) {
  win::UniqueFile pipe(
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
  if (!pipe) throw std::runtime_error("cannot create the pipe");
  std::printf("listening=1\n");
  std::fflush(stdout);
  if (!::ConnectNamedPipe(pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    throw std::runtime_error("connect failed");
  }
  std::size_t received = 0;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) received += got;
  std::printf("received=%zu\n", received);
  return 0;
}

std::vector<std::uint8_t> Hex(const std::string& text) {
  auto decoded = helper::DecodeHex(text);
  if (!decoded) throw std::runtime_error("bad hex: " + decoded.error());
  return std::move(*decoded);
}

int Run(std::vector<std::string> args) {
  Settings settings;
  while (args.size() >= 2 && args[0].starts_with("--")) {
    if (args[0] == "--pipe") settings.pipe = ToUtf16Lossy(args[1]);
    else if (args[0] == "--key") settings.key = Hex(args[1]);
    else if (args[0] == "--server-image") settings.expected.image = args[1];
    else throw std::runtime_error("unknown option " + args[0]);
    args.erase(args.begin(), args.begin() + 2);
  }
  settings.server = std::make_shared<helperctl::PipeServerCheck>(settings.expected);
  if (args.size() >= 3 && args[0] == "pings") return Pings(settings, std::stoi(args[1]), std::stoi(args[2]));
  if (args.size() >= 3 && args[0] == "flood") return Flood(settings, std::stoi(args[1]), std::stoi(args[2]));
  if (args.size() >= 3 && args[0] == "hold") {
    const auto bytes = args[2] == "-" ? std::vector<std::uint8_t>() : Hex(args[2]);
    return Hold(settings, std::stoi(args[1]), std::string(bytes.begin(), bytes.end()),
                args.size() >= 4 && args[3] == "--ping");
  }
  if (!args.empty() && args[0] == "stop") return Stop(settings);
  if (args.size() >= 2 && args[0] == "squat") return Squat(ToUtf16Lossy(args[1]));
  if (args.size() >= 3 && args[0] == "race") return Race(settings, args[1], std::stoi(args[2]));
  if (args.size() >= 3 && args[0] == "big") return Big(settings, std::stoi(args[1]), std::stoi(args[2]));
  if (args.size() >= 3 && args[0] == "pairs") return Pairs(settings, args[1], std::stoi(args[2]));
  throw std::runtime_error("usage: pipe_load_client [--pipe N] [--key HEX] pings|flood|hold ...");
}

}  // namespace

int main() {
  try {
    return Run(win::CommandLineArguments());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipe_load_client: %s\n", e.what());
    return 2;
  }
}
