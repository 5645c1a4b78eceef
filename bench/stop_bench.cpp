// How long a stop request takes to end a run: from request_stop to the
// wait's return, the child's whole group killed and the child reaped. The
// target is 150 ms; a quiet child and one that floods its pipe (in lines,
// without a line break, on standard error) are measured. Also: what ending a
// run costs when it leaves nothing behind (the look for leftovers).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

#include "core/process.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
namespace process = halvexa::process;

void stop_run(benchmark::State& state, const char* script) {
  std::size_t peak = 0;
  for (auto _ : state) {
    std::stop_source stop;
    process::WaitOptions wait;
    wait.stop = stop.get_token();
    wait.collect = false;
    // Lines are split as a download attempt splits them.
    wait.on_line = [](process::Stream, std::string_view line) { benchmark::DoNotOptimize(line); };
    clock_type::time_point asked;
    std::jthread stopper([&] {
      // Let the child get going (and fill its pipe) first.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      asked = clock_type::now();
      stop.request_stop();
    });
    auto outcome = process::run(process::Command{"/bin/sh", {"-c", script}, {}, {}, {}}, wait);
    auto ended = clock_type::now();
    stopper.join();
    if (!outcome.ok() || outcome->ending != process::Ending::Cancelled) {
      state.SkipWithError("the run did not end by the stop");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - asked).count());
    peak = std::max(peak, outcome->line_buffer_peak);
  }
  // The most bytes of one line held at once.
  state.counters["line_buffer_peak"] = static_cast<double>(peak);
}

void BM_StopQuietChildWithGrandchild(benchmark::State& state) {
  stop_run(state, "sleep 100 & exec sleep 100");
}
BENCHMARK(BM_StopQuietChildWithGrandchild)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopFloodingChild(benchmark::State& state) {
  stop_run(state, "head -c 52428800 /dev/zero | tr '\\0' 'y' | fold -w 80");
}
BENCHMARK(BM_StopFloodingChild)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopFloodWithoutLineBreaks(benchmark::State& state) {
  stop_run(state, "head -c 209715200 /dev/zero | tr '\\0' 'y'");
}
BENCHMARK(BM_StopFloodWithoutLineBreaks)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopFloodOnStderr(benchmark::State& state) {
  stop_run(state, "head -c 52428800 /dev/zero | tr '\\0' 'y' | fold -w 80 >&2");
}
BENCHMARK(BM_StopFloodOnStderr)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole run of a child that exits at once, the look for leftovers
// included.
void BM_RunThatLeavesNothing(benchmark::State& state) {
  for (auto _ : state) {
    auto outcome = process::run(process::Command{"/bin/true", {}, {}, {}, {}}, {});
    if (!outcome.ok()) {
      state.SkipWithError("the run failed");
      return;
    }
  }
}
BENCHMARK(BM_RunThatLeavesNothing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
