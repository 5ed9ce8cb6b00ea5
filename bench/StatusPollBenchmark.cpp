// Cost of the status poll the host repeats for the whole of every roof move: one "get#" exchange
// and its parsing. Reports heap allocations per poll beside the time; run it under
// `valgrind --tool=callgrind` for a repeatable instruction count.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "AllocationCounter.h"
#include "CYORL.h"
#include "ReplayingPort.h"

namespace {

void pollStatus(benchmark::State& state, const char* reply) {
    ReplayingPort port(reply);
    CYORL controller;
    controller.setSerialPort(&port);
    std::size_t before = allocationCount();
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.getState());
    }
    state.counters["allocs/poll"] = benchmark::Counter(
        static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_StatusPollClosed(benchmark::State& state) {
    pollStatus(state, "closed,safe,not_moving_c#");
}
void BM_StatusPollMoving(benchmark::State& state) {
    pollStatus(state, "opened,safe,moving#");
}
void BM_OpenCompletePoll(benchmark::State& state) {
    ReplayingPort port("opened,safe,moving#");
    CYORL controller;
    controller.setSerialPort(&port);
    controller.Connect("bench");
    std::size_t before = allocationCount();
    bool complete = false;
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.isOpenComplete(complete));
    }
    state.counters["allocs/poll"] = benchmark::Counter(
        static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_StatusPollClosed);
BENCHMARK(BM_StatusPollMoving);
BENCHMARK(BM_OpenCompletePoll);

}  // namespace

BENCHMARK_MAIN();
