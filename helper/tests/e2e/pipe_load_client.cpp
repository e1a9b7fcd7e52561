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
#include "pipe_client.h"
#include "request.h"
#include "trembit/expected.h"
#include "trembit/utf.h"
#include "trembit/win/command_line.h"
#include "trembit/win/owners.h"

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

std::string SignedPing(const Settings& settings, const std::string& id) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string payload =
      helperctl::RequestJson({id, "helper.ping", "", static_cast<std::uint64_t>(now.count()), 1}, settings.key);
  const auto prefix = helper::ipc::EncodeLength(static_cast<std::uint32_t>(payload.size()));
  return std::string(prefix.begin(), prefix.end()) + payload;
}

// One ping through the client library; succeeds for an ok reply, else fails
// with the error text.
Expected<void> Ping(const Settings& settings, const std::string& id) {
  auto result =
      helperctl::Exchange(settings.pipe, SignedPing(settings, id), std::chrono::seconds(10), *settings.server);
  if (auto* error = std::get_if<helperctl::TransportError>(&result)) return Unexpected(error->message);
  const std::string& reply = std::get<std::string>(result);
  if (reply.find("\"ok\":true") == std::string::npos) return Unexpected("not ok: " + reply);
  return {};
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
  const auto* reply = std::get_if<std::string>(&result);
  std::printf("stop_reply_ok=%d\n", reply && reply->find("\"ok\":true") != std::string::npos ? 1 : 0);
  const bool ended = ::WaitForSingleObject(helper.get(), 30000) == WAIT_OBJECT_0;
  std::printf("ended=%d\nended_after_ms=%lld\n", ended ? 1 : 0, MsSince(start));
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
