// Requests per second of the protocol core on one thread (Google Benchmark).
#include <benchmark/benchmark.h>

#include "rpc/decode_cost.h"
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

// The costliest frames a stranger can send, per input (decode_cost.h); the
// time per iteration is one frame of about 1 MiB.
void BM_CostlyFrame(benchmark::State& state) {
  const auto& input = trembit::bench::CostlyInputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(input.name);
  for (auto _ : state) {
    if (trembit::bench::DecodeCostPerMiB(input, 1).count() < 0) state.SkipWithError("the input was not refused");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.payload.size()));
}
BENCHMARK(BM_CostlyFrame)->DenseRange(0, static_cast<int>(trembit::bench::CostlyInputs().size()) - 1);

}  // namespace

BENCHMARK_MAIN();
