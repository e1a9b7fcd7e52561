// Requests per second of the protocol core on one thread, for the Windows
// build, where Google Benchmark is not packaged: a timed loop. Then the cost
// of screening the costliest frames a stranger can send (decode_cost.h).
//   bench_rpc [requests]   (default 200000; the costly frames are read
//                           requests / 20000 times each, at least once)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rpc/decode_cost.h"
#include "rpc/request_round.h"

int main(int argc, char** argv) {
  long requests = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
  if (requests <= 0) {
    std::fprintf(stderr, "usage: bench_rpc [requests]\n");
    return 2;
  }
  trembit::bench::RequestRound round;
  round.Run(1);  // warm-up: first use of the crypto provider, allocations

  using Clock = std::chrono::steady_clock;
  Clock::duration measured{};
  std::string reply;
  for (long done = 0; done < requests;) {
    round.RefreshPayload();  // a fresh timestamp for every batch
    long batch = std::min(requests - done, 20000L);
    auto start = Clock::now();
    reply = round.Run(batch);
    measured += Clock::now() - start;
    done += batch;
  }
  if (!round.ReplyIsSuccess(reply)) {
    std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(measured).count();
  std::printf("helper.ping request rounds: %ld in %.3f s = %.0f requests/s (%.2f us each)\n", requests, seconds,
              requests / seconds, seconds * 1e6 / requests);

  const int rounds = static_cast<int>(std::max(1L, requests / 20000));
  int failures = 0;
  for (const auto& input : trembit::bench::CostlyInputs()) {
    const double ms = trembit::bench::DecodeCostPerMiB(input, rounds).count();
    std::printf("decoding %-45s %7.2f ms per MiB\n", (input.name + ":").c_str(), ms);
    if (ms < 0) ++failures;
  }
  const double screening = round.SignedFrameScreeningMsPerMiB(rounds);
  std::printf("screening %-44s %7.2f ms per MiB\n", "a signed request with a frame-sized body:", screening);
  if (screening < 0) ++failures;
  if (failures > 0) {
    std::fprintf(stderr, "%d costly inputs were not refused (or a signed one not admitted)\n", failures);
    return 1;
  }
  return 0;
}
