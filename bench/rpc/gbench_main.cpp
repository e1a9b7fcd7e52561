// Requests per second of the protocol core on one thread (Google Benchmark).
#include <benchmark/benchmark.h>

#include "rpc/request_round.h"

namespace {

void BM_PingRequestRound(benchmark::State& state) {
  trembit::bench::RequestRound round;
  std::string reply;
  constexpr std::int64_t kBatch = 1000;
  while (state.KeepRunningBatch(kBatch)) {
    state.PauseTiming();
    round.RefreshPayload();  // a fresh timestamp: the window is 5 s
    state.ResumeTiming();
    reply = round.Run(kBatch);
    benchmark::DoNotOptimize(reply);
  }
  if (!round.ReplyIsSuccess(reply)) state.SkipWithError(("unexpected reply: " + reply).c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingRequestRound);

}  // namespace

BENCHMARK_MAIN();
