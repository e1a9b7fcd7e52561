// Requests per second of the protocol core on one thread, for the Windows
// build, where Google Benchmark is not packaged: a timed loop.
//   bench_rpc [requests]   (default 200000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  return 0;
}
