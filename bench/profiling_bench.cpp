// Cost of opening the profiling endpoint, as the provider pays it before serving.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "profiling/pprof.h"

// Times profiling::StartEndpoint, each call from a new, empty working directory that is made and
// entered while the clock is paused.
static void BM_StartEndpoint(benchmark::State& state) {
  // A writable array, because mkdtemp puts the unique name in place of the X's.
  char pattern[] = "/tmp/quern-bench-XXXXXX";
  const std::string root = mkdtemp(pattern);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string work = root + "/" + std::to_string(n++);
    std::filesystem::create_directories(work + "/w");
    chdir((work + "/w").c_str());
    state.ResumeTiming();
    profiling::StartEndpoint();
  }
  chdir("/");
}
BENCHMARK(BM_StartEndpoint)
    ->Iterations(300)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
