// pipe_load_client: drives the installed helper service the way hostile and
// busy clients would, many connections per run, and prints what happened as
// "name=value" lines for test_hostile_clients.py.
//
//   pipe_load_client [--pipe NAME] [--key HEX] COMMAND ...
//     pings TOTAL CONCURRENCY   TOTAL signed pings over CONCURRENCY threads, one
//                               connection each
//     flood THREADS PER_THREAD  connect and close at once, from every thread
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
//     crowd GROUP... [OPTION...]
//                               hostile clients that never read: each GROUP is
//                               COUNTxKIND[:N], COUNT connections that each
//                               send KIND's bytes, all written at once:
//                                 del-string:N  a JSON string of N DEL characters
//                                 echoed-id:N   a version 2 request whose id is N
//                                               characters long
//                                 announce      a 1 MiB length and nothing more
//                                 partial:P     the first P % of a 1 MiB request
//                                 complete      a whole 1 MiB request
//                               then, while they are held, as the options ask:
//                                 --ping        one timed ping
//                                 --signed N    one signed ping whose body fills
//                                               N bytes
//                                 --reader      one client that reads its reply
//                                               and reads on until the end
//                                 --count-at MS how many are still connected MS
//                                               after the last was opened
//                                 --watch MS    when each is disconnected, up to
//                                               MS after the last was opened
//     siege LOAD... [OPTION...] clients without the key that keep at it while a
//                               key holder's requests are timed: each LOAD is
//                               COUNTxKIND[:N], COUNT threads that each repeat
//                               KIND's exchange until the probes are done, or
//                               burst:COUNTxKIND[:N], COUNT connections of
//                               KIND opened at the start, once:
//                                 number        a frame holding one number token
//                                               of 1,048,000 digits, reply read
//                                 linefeeds     a frame of 1 MiB of line feeds,
//                                               reply read
//                                 del-string:N  an N-byte JSON string of DEL
//                                               characters, reply read
//                                 filler:N      an N-byte request, the connection
//                                               closed as soon as it is written
//                                 partial:P     the first P % of a 1 MiB request,
//                                               held until the helper ends the
//                                               connection
//                               then, after --warmup MS (default 2000), --probes
//                               N rounds (default 30), each a signed ping and a
//                               signed ping whose body fills --signed N bytes
//                               (default 900000), a round starting at most every
//                               --every MS (default 1000)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "ipc/win/pipe_test_client.h"
#include "request.h"
#include "trembit/expected.h"
#include "trembit/testing/wait.h"
#include "trembit/utf.h"
#include "trembit/win/command_line.h"
#include "trembit/win/owners.h"
#include "win/pipe_access.h"
#include "win/pipe_client.h"

namespace {

using namespace trembit;
using trembit::Expected;
using trembit::Unexpected;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using helper::testing::Frame;
using helper::testing::StillConnected;
using trembit::testing::Eventually;

// What this client waits for, and how long at most. The test's own bounds
// are checked on the Python side from what it prints.
namespace waits {
// A reply to one request, once it is sent.
constexpr auto kReply = 10s;
// The pipe's server found, through one connection.
constexpr auto kServerFound = 5s;
// An instance free for a new connection, while a crowd takes them all.
constexpr auto kInstance = 20s;
// How long a flood's connect tries before it counts as given up.
constexpr auto kFloodConnect = 10s;
// The service's process ending after its stop was asked.
constexpr auto kServiceEnds = 30s;
// A crowd's writes taken or cut, at most; settled earlier once none has
// ended for kQuiet.
constexpr auto kSettle = 3s;
constexpr auto kQuiet = 500ms;
// How often a crowd is looked at while it settles.
constexpr auto kSettlePoll = 100ms;
// A reading client's end of the stream after its reply (longer: "not seen").
constexpr auto kEndOfStream = 10s;
// One wait for a busy pipe's instance, between tries to connect: a flood's,
// and that of a client among a crowd.
constexpr auto kBusyFlood = 1s;
constexpr auto kBusy = 100ms;

DWORD Ms(std::chrono::milliseconds wait) {
  return static_cast<DWORD>(wait.count());
}
}  // namespace waits

// Runs `work` on `count` threads at once and returns when every one has ended.
template <typename Work>
void RunOnThreads(int count, const Work& work) {
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) threads.emplace_back(work);
}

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
      helperctl::RequestJson({id, method, body, static_cast<std::uint64_t>(now.count()), version}, settings.key)
          .value();
  return Frame(payload);
}

std::string SignedPing(const Settings& settings, const std::string& id) {
  return SignedFrame(settings, id, "helper.ping");
}

// One exchange through the client library; succeeds for an ok reply, else
// fails with the error text or the reply.
Expected<void> Ask(const Settings& settings, const std::string& frame) {
  auto result = helperctl::Exchange(settings.pipe, frame, waits::kReply, *settings.server);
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
  ULONG id = 0;
  Eventually(
      [&] {
        win::UniqueFile pipe(::CreateFileW(settings.pipe.c_str(), helperctl::kPipeClientAccess, 0, nullptr,
                                           OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        return pipe && ::GetNamedPipeServerProcessId(pipe.get(), &id);
      },
      waits::kServerFound);
  return id;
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
  RunOnThreads(concurrency, worker);
  std::printf("ok=%d\nfailed=%d\nslowest_ms=%lld\n", ok.load(), failed.load(), slowest.load());
  if (!first_error.empty()) std::printf("first_error=%s\n", first_error.c_str());
  return failed == 0 ? 0 : 1;
}

int Flood(const Settings& settings, int threads, int per_thread) {
  std::atomic<int> opened{0}, not_found{0}, gave_up{0}, other{0};
  auto worker = [&] {
    for (int i = 0; i < per_thread; ++i) {
      const auto deadline = Clock::now() + waits::kFloodConnect;
      for (;;) {
        win::UniqueFile pipe(::CreateFileW(settings.pipe.c_str(), helperctl::kPipeClientAccess, 0, nullptr,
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
        if (error == ERROR_PIPE_BUSY) ::WaitNamedPipeW(settings.pipe.c_str(), waits::Ms(waits::kBusyFlood));
      }
    }
  };
  RunOnThreads(threads, worker);
  std::printf("opened=%d\nnot_found=%d\ngave_up=%d\nother=%d\n", opened.load(), not_found.load(), gave_up.load(),
              other.load());
  return 0;
}

int Stop(const Settings& settings) {
  win::UniqueHandle helper(::OpenProcess(SYNCHRONIZE, FALSE, ServerProcess(settings)));
  if (!helper) throw std::runtime_error("cannot open the server process");
  const std::string stop_frame = SignedFrame(settings, "stop", "helper.stop_service");
  const auto start = Clock::now();
  auto result = helperctl::Exchange(settings.pipe, stop_frame, waits::kReply, *settings.server);
  std::printf("stop_reply_ok=%d\n", result && result->find("\"ok\":true") != std::string::npos ? 1 : 0);
  const bool ended = ::WaitForSingleObject(helper.get(), waits::Ms(waits::kServiceEnds)) == WAIT_OBJECT_0;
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
  const bool ended = ::WaitForSingleObject(helper.get(), waits::Ms(waits::kServiceEnds)) == WAIT_OBJECT_0;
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

// One hostile connection: writes its bytes without waiting for the server to
// take them, and never reads.
struct HostileClient {
  win::UniqueFile pipe;
  win::UniqueHandle done;
  OVERLAPPED overlapped{};
  Clock::time_point opened_at;
  long long disconnected_after_ms = -1;
};

// A version 2 request: read and decoded in full like any request, and
// answered "UNSUPPORTED_VERSION" with its id, without a signature and
// without a log line.
std::string Version2Frame(const std::string& id, const std::string& body = "") {
  const std::string payload = R"({"version":2,"id":")" + id + R"(","method":"helper.ping","body":")" + body +
                              R"(","auth":{"timestamp":0,"signature":""}})";
  return Frame(payload);
}

// The bytes of one kind of hostile client (see the usage above).
std::string HostileBytes(const std::string& kind, std::size_t n) {
  if (kind == "del-string") return Frame("\"" + std::string(n, '\x7f') + "\"");
  if (kind == "echoed-id") return Version2Frame(std::string(n, 'i'));
  if (kind == "announce") return std::string("\x00\x00\x10\x00", 4);
  // A request that fills the frame to its limit.
  std::string whole = Version2Frame("big", std::string(helper::kFrameLimit - 100, 'x'));
  if (whole.size() - 4 > helper::kFrameLimit) throw std::runtime_error("the big request does not fit a frame");
  if (kind == "complete") return whole;
  if (kind == "partial") return whole.substr(0, whole.size() * n / 100);
  throw std::runtime_error("unknown kind of client: " + kind);
}

// Opens a connection, retrying while every instance is busy.
win::UniqueFile OpenPipe(const Settings& settings, DWORD flags = 0) {
  const auto deadline = Clock::now() + waits::kInstance;
  win::UniqueFile pipe;
  while (!pipe && Clock::now() < deadline) {
    pipe.reset(::CreateFileW(settings.pipe.c_str(), helperctl::kPipeClientAccess, 0, nullptr, OPEN_EXISTING,
                             flags | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) ::WaitNamedPipeW(settings.pipe.c_str(), waits::Ms(waits::kBusy));
  }
  return pipe;
}

// A client that reads its whole reply and then reads on: how long until it
// sees the end of the stream (-1: not within waits::kEndOfStream).
long long ReadOnAfterTheReply(const Settings& settings) {
  win::UniqueFile pipe = OpenPipe(settings);
  const std::string frame = Version2Frame("reader");
  DWORD count = 0;
  if (!pipe || !::WriteFile(pipe.get(), frame.data(), static_cast<DWORD>(frame.size()), &count, nullptr)) return -1;
  helper::ipc::LengthPrefix prefix{};
  if (!::ReadFile(pipe.get(), prefix.data(), 4, &count, nullptr) || count != 4) return -1;
  std::string reply(helper::ipc::DecodeLength(prefix), '\0');
  for (std::size_t got = 0; got < reply.size(); got += count) {
    if (!::ReadFile(pipe.get(), reply.data() + got, static_cast<DWORD>(reply.size() - got), &count, nullptr)) return -1;
  }
  const auto start = Clock::now();
  char more = 0;
  while (::ReadFile(pipe.get(), &more, 1, &count, nullptr) && count > 0) {}
  const long long took = MsSince(start);
  return std::chrono::milliseconds(took) < waits::kEndOfStream ? took : -1;
}

struct CrowdOptions {
  bool ping = false;
  std::size_t signed_bytes = 0;
  bool reader = false;
  long long count_at_ms = -1;
  long long watch_ms = -1;
};

int Crowd(const Settings& settings, const std::vector<std::string>& groups, const CrowdOptions& options) {
  win::UniqueHandle helper(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ServerProcess(settings)));
  if (helper) PrintWorkingSet("before_hold", helper.get());
  std::vector<std::string> bytes;  // one copy per group, written by all its clients
  std::vector<std::unique_ptr<HostileClient>> clients;
  // The threads that open the connections and issue their writes live until
  // the crowd is over: Windows cancels a thread's pending writes when it
  // ends (the pipe is tied to no completion port), and a write cut short by
  // its own client is no request held.
  std::mutex over_mutex;
  std::condition_variable over_signal;
  bool over = false;
  std::size_t openers_done = 0;
  std::vector<std::jthread> openers;
  const auto end_crowd = [&] {
    {
      std::lock_guard lock(over_mutex);
      over = true;
    }
    over_signal.notify_all();
    openers.clear();
  };
  const auto first_opened = Clock::now();
  for (const std::string& group : groups) {
    const std::size_t x = group.find('x');
    const std::size_t colon = group.find(':');
    const std::string kind = group.substr(x + 1, colon == std::string::npos ? std::string::npos : colon - x - 1);
    bytes.push_back(HostileBytes(kind, colon == std::string::npos ? 0 : std::stoul(group.substr(colon + 1))));
    const std::string& sent = bytes.back();
    const std::size_t begin = clients.size();
    clients.resize(begin + std::stoul(group.substr(0, x)));
    // A few threads open the group's connections, so that opening them keeps
    // up with the service taking them.
    std::atomic<std::size_t> next{begin};
    std::atomic<bool> failed{false};
    auto open = [&] {
      for (std::size_t i = next++; i < clients.size() && !failed; i = next++) {
        auto client = std::make_unique<HostileClient>();
        client->pipe = OpenPipe(settings, FILE_FLAG_OVERLAPPED);
        if (!client->pipe) {
          failed = true;
          return;
        }
        client->opened_at = Clock::now();
        client->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        client->overlapped.hEvent = client->done.get();
        if (!::WriteFile(client->pipe.get(), sent.data(), static_cast<DWORD>(sent.size()), nullptr,
                         &client->overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
          ::SetEvent(client->done.get());  // refused at once: counted below
        }
        clients[i] = std::move(client);
      }
    };
    const std::size_t started = openers.size() + 4;
    openers.reserve(started);
    for (int t = 0; t < 4; ++t) {
      openers.emplace_back([&, open] {
        open();
        std::unique_lock lock(over_mutex);
        ++openers_done;
        over_signal.notify_all();
        over_signal.wait(lock, [&] { return over; });
      });
    }
    {
      std::unique_lock lock(over_mutex);
      over_signal.wait(lock, [&] { return openers_done == started; });
    }
    if (failed) {
      std::printf("open_failed=1\n");
      end_crowd();
      return 1;
    }
  }
  const Clock::time_point last_opened = Clock::now();
  std::printf("opened_in_ms=%lld\n",
              std::chrono::duration_cast<std::chrono::milliseconds>(last_opened - first_opened).count());
  // Requests are taken (or cut) quickly; stalled ones stay pending. Settled
  // once no write has ended for half a second, or after 3 s.
  int taken = 0, cut = 0;
  std::vector<HostileClient*> pending;
  pending.reserve(clients.size());
  for (auto& client : clients) pending.push_back(client.get());
  const auto settle = last_opened + waits::kSettle;
  for (auto quiet_since = Clock::now(); Clock::now() < settle && Clock::now() - quiet_since < waits::kQuiet;) {
    std::this_thread::sleep_for(waits::kSettlePoll);
    const auto ended = std::partition(pending.begin(), pending.end(), [](HostileClient* client) {
      return ::WaitForSingleObject(client->done.get(), 0) != WAIT_OBJECT_0;
    });
    for (auto it = ended; it != pending.end(); ++it) {
      DWORD written = 0;
      if (::GetOverlappedResult((*it)->pipe.get(), &(*it)->overlapped, &written, FALSE)) ++taken;
      else ++cut;
    }
    if (ended != pending.end()) quiet_since = Clock::now();
    pending.erase(ended, pending.end());
  }
  std::printf("held=%zu\ntaken=%d\ncut=%d\n", clients.size(), taken, cut);
  if (helper) PrintWorkingSet("while_held", helper.get());
  if (options.ping) {
    const auto start = Clock::now();
    const auto pinged = Ping(settings, "during-crowd");
    std::printf("ping_ms=%lld\nping_ok=%d\n", MsSince(start), pinged ? 1 : 0);
    if (!pinged) std::printf("ping_error=%s\n", pinged.error().c_str());
  }
  if (options.signed_bytes > 0) {
    const auto start = Clock::now();
    const auto answered =
        Ask(settings, SignedFrame(settings, "signed-big", "helper.ping", std::string(options.signed_bytes, 's')));
    std::printf("signed_ms=%lld\nsigned_ok=%d\n", MsSince(start), answered ? 1 : 0);
    if (!answered) std::printf("signed_error=%.300s\n", answered.error().c_str());
  }
  if (helper) PrintWorkingSet("after_ping", helper.get());
  if (options.reader) std::printf("reader_end_ms=%lld\n", ReadOnAfterTheReply(settings));
  std::fflush(stdout);

  // Connections still connected, polled until none is left or the watch ends.
  const auto poll = std::chrono::milliseconds(clients.size() > 500 ? 1000 : 250);
  auto count_connected = [&] {
    int connected = 0;
    for (auto& client : clients) {
      if (client->disconnected_after_ms >= 0) continue;
      if (StillConnected(client->pipe.get())) {
        ++connected;
      } else {
        client->disconnected_after_ms = MsSince(client->opened_at);
      }
    }
    return connected;
  };
  if (options.count_at_ms >= 0) {
    std::this_thread::sleep_until(last_opened + std::chrono::milliseconds(options.count_at_ms));
    std::printf("connected_at_count=%d\n", count_connected());
  }
  if (options.watch_ms >= 0) {
    const auto end = last_opened + std::chrono::milliseconds(options.watch_ms);
    while (count_connected() > 0 && Clock::now() < end) std::this_thread::sleep_for(poll);
    long long first = -1, last = -1;
    int disconnected = 0;
    for (auto& client : clients) {
      if (client->disconnected_after_ms < 0) continue;
      ++disconnected;
      if (first < 0 || client->disconnected_after_ms < first) first = client->disconnected_after_ms;
      last = std::max(last, client->disconnected_after_ms);
    }
    std::printf("disconnected=%d\ndisconnected_after_min_ms=%lld\ndisconnected_after_max_ms=%lld\n", disconnected,
                first, last);
  }
  for (auto& client : clients) {
    ::CancelIoEx(client->pipe.get(), &client->overlapped);
    DWORD written = 0;
    ::GetOverlappedResult(client->pipe.get(), &client->overlapped, &written, TRUE);
  }
  end_crowd();
  return 0;
}

// --- siege: strangers that keep at it, a key holder timed beside them ---

// One kind of stranger's exchange, repeated by its threads.
struct SiegeLoad {
  std::string kind;
  std::size_t threads = 0;  // repeating threads; 0 for a burst
  std::size_t burst = 0;    // connections opened once at the start
  std::string bytes;        // what each connection writes
};

// The bytes of one kind of siege client (see the usage above).
std::string SiegeBytes(const std::string& kind, std::size_t n) {
  if (kind == "number") return Frame(R"({"version":1.)" + std::string(1048000, '7') + "}");
  if (kind == "linefeeds") return Frame(std::string(helper::kFrameLimit, '\n'));
  if (kind == "del-string") return Frame("\"" + std::string(n - 2, '\x7f') + "\"");
  if (kind == "filler") return Version2Frame("filler", std::string(n > 120 ? n - 120 : 0, 'f'));
  if (kind == "partial") return HostileBytes(kind, n);
  throw std::runtime_error("unknown kind of siege client: " + kind);
}

struct SiegeCounts {
  std::atomic<long long> exchanges{0};
  std::atomic<long long> unopened{0};
};

// One stranger's exchange: open (waiting while every instance is busy),
// write, then as the kind does.
void SiegeExchange(const Settings& settings, const SiegeLoad& load, SiegeCounts& counts,
                   const std::atomic<bool>& stop) {
  win::UniqueFile pipe = OpenPipe(settings);
  if (!pipe) {
    ++counts.unopened;
    return;
  }
  DWORD count = 0;
  const bool written =
      ::WriteFile(pipe.get(), load.bytes.data(), static_cast<DWORD>(load.bytes.size()), &count, nullptr);
  ++counts.exchanges;
  if (!written || load.kind == "filler") return;
  if (load.kind == "partial") {
    while (!stop && StillConnected(pipe.get())) std::this_thread::sleep_for(waits::kSettlePoll);
    return;
  }
  char reply[65536];
  while (::ReadFile(pipe.get(), reply, sizeof reply, &count, nullptr) && count > 0) {}
}

struct Percentiles {
  long long p50 = -1, p99 = -1, max = -1;
};

Percentiles PercentilesOf(std::vector<long long> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)], values.back()};
}

struct SiegeOptions {
  long long warmup_ms = 2000;
  int probes = 30;
  std::size_t signed_bytes = 900000;
  long long every_ms = 1000;
};

int Siege(const Settings& settings, const std::vector<std::string>& groups, const SiegeOptions& options) {
  std::vector<std::unique_ptr<SiegeLoad>> loads;
  for (std::string group : groups) {
    auto load = std::make_unique<SiegeLoad>();
    const bool burst = group.starts_with("burst:");
    if (burst) group = group.substr(6);
    const std::size_t x = group.find('x');
    const std::size_t colon = group.find(':');
    load->kind = group.substr(x + 1, colon == std::string::npos ? std::string::npos : colon - x - 1);
    (burst ? load->burst : load->threads) = std::stoul(group.substr(0, x));
    load->bytes = SiegeBytes(load->kind, colon == std::string::npos ? 0 : std::stoul(group.substr(colon + 1)));
    loads.push_back(std::move(load));
  }
  // The strangers' threads are never joined: the process ends with them
  // when the probes are done, whatever they wait for.
  static std::atomic<bool> stop{false};
  static SiegeCounts counts;
  for (const auto& load : loads) {
    const SiegeLoad* kind = load.get();
    for (std::size_t t = 0; t < kind->threads; ++t) {
      std::thread([&settings, kind] {
        while (!stop) SiegeExchange(settings, *kind, counts, stop);
      }).detach();
    }
    if (kind->burst > 0) {
      auto remaining = std::make_shared<std::atomic<long long>>(static_cast<long long>(kind->burst));
      for (int t = 0; t < 8; ++t) {
        std::thread([&settings, kind, remaining] {
          while (!stop && remaining->fetch_sub(1) > 0) SiegeExchange(settings, *kind, counts, stop);
        }).detach();
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(options.warmup_ms));

  std::vector<long long> ping_ms, signed_ms;
  int ping_ok = 0, signed_ok = 0, signed_within_2s = 0;
  std::string first_error;
  const std::string body(options.signed_bytes, 's');
  for (int round = 0; round < options.probes; ++round) {
    const auto round_start = Clock::now();
    const auto ping_start = Clock::now();
    const auto pinged = Ping(settings, "siege-ping");
    ping_ms.push_back(MsSince(ping_start));
    if (pinged) ++ping_ok;
    else if (first_error.empty()) first_error = "ping: " + pinged.error();
    const auto signed_start = Clock::now();
    const auto answered = Ask(settings, SignedFrame(settings, "siege-signed", "helper.ping", body));
    signed_ms.push_back(MsSince(signed_start));
    if (answered) {
      ++signed_ok;
      if (signed_ms.back() <= 2000) ++signed_within_2s;
    } else if (first_error.empty()) {
      first_error = "signed: " + answered.error().substr(0, 300);
    }
    std::this_thread::sleep_until(round_start + std::chrono::milliseconds(options.every_ms));
  }
  stop = true;
  const Percentiles ping = PercentilesOf(ping_ms);
  const Percentiles big = PercentilesOf(signed_ms);
  std::printf("probes=%d\nping_ok=%d\nping_p50_ms=%lld\nping_p99_ms=%lld\nping_max_ms=%lld\n", options.probes, ping_ok,
              ping.p50, ping.p99, ping.max);
  std::printf("signed_ok=%d\nsigned_within_2s=%d\nsigned_p50_ms=%lld\nsigned_p99_ms=%lld\nsigned_max_ms=%lld\n",
              signed_ok, signed_within_2s, big.p50, big.p99, big.max);
  std::printf("load_exchanges=%lld\nload_unopened=%lld\n", counts.exchanges.load(), counts.unopened.load());
  if (!first_error.empty()) std::printf("first_error=%s\n", first_error.c_str());
  std::fflush(stdout);
  // The strangers' threads still use `settings` and may wait in a read or a
  // write for seconds: the process ends here, with them.
  ::ExitProcess(0);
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
  if (!args.empty() && args[0] == "stop") return Stop(settings);
  if (args.size() >= 2 && args[0] == "squat") return Squat(ToUtf16Lossy(args[1]));
  if (args.size() >= 3 && args[0] == "race") return Race(settings, args[1], std::stoi(args[2]));
  if (args.size() >= 2 && args[0] == "crowd") {
    std::vector<std::string> groups;
    CrowdOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--ping") options.ping = true;
      else if (args[i] == "--reader") options.reader = true;
      else if (args[i] == "--signed" && i + 1 < args.size()) options.signed_bytes = std::stoul(args[++i]);
      else if (args[i] == "--count-at" && i + 1 < args.size()) options.count_at_ms = std::stoll(args[++i]);
      else if (args[i] == "--watch" && i + 1 < args.size()) options.watch_ms = std::stoll(args[++i]);
      else groups.push_back(args[i]);
    }
    return Crowd(settings, groups, options);
  }
  if (args.size() >= 3 && args[0] == "pairs") return Pairs(settings, args[1], std::stoi(args[2]));
  if (args.size() >= 2 && args[0] == "siege") {
    std::vector<std::string> groups;
    SiegeOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--warmup" && i + 1 < args.size()) options.warmup_ms = std::stoll(args[++i]);
      else if (args[i] == "--probes" && i + 1 < args.size()) options.probes = std::stoi(args[++i]);
      else if (args[i] == "--signed" && i + 1 < args.size()) options.signed_bytes = std::stoul(args[++i]);
      else if (args[i] == "--every" && i + 1 < args.size()) options.every_ms = std::stoll(args[++i]);
      else groups.push_back(args[i]);
    }
    return Siege(settings, groups, options);
  }
  throw std::runtime_error(
      "usage: pipe_load_client [--pipe N] [--key HEX] pings|flood|crowd|siege|stop|squat|race|pairs ...");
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
