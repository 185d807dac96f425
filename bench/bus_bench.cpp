// Cost of one Publish with 0, 1 and 100 subscribers.
#include <benchmark/benchmark.h>

#include <vector>

#include "bus/bus.h"

using namespace kelvra;

namespace {

const Json& Payload() {
  static const Json p = Json{{"id", "6f1c2a9e-4b7d-4c1e-9a3f-2d5e8b7c6a10"}, {"project_id", ""}};
  return p;
}

// Subscribers that keep up: queues are drained (outside the timing) before
// they fill, so every offer is a real enqueue.
void BM_Publish(benchmark::State& state) {
  bus::Bus b;
  std::vector<bus::Subscription> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(b.Subscribe());
  int n = 0;
  for (auto _ : state) {
    b.Publish("session.started", Payload());
    if (++n == 32) {
      state.PauseTiming();
      for (auto& s : subs)
        while (s.TryNext()) {
        }
      n = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Publish)->Arg(0)->Arg(1)->Arg(100);

// Subscribers that stopped reading: every offer finds a full queue and drops.
void BM_PublishToStalledSubscribers(benchmark::State& state) {
  bus::Bus b;
  std::vector<bus::Subscription> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(b.Subscribe());
  for (size_t i = 0; i < bus::kQueueCapacity; ++i) b.Publish("fill", nullptr);
  for (auto _ : state) b.Publish("session.started", Payload());
}
BENCHMARK(BM_PublishToStalledSubscribers)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
