// Cron parsing and the overlap check must stay linear in the input: long
// lists, long items and long runs of blanks.
#include <benchmark/benchmark.h>

#include <string>

#include "provider/helpers/schedules.h"
#include "provider/script.h"
#include "support/cron.h"

namespace {

// Times cron parsing, validation and the overlap check on inputs that grow from 8 to 32768 units
// in steps of eight, and has the library fit the times to a straight line. Every benchmark reports
// the byte length of its input as N, because a list item is not of fixed width. The input is built
// before the timed loop, so only the call under test counts. The helper below writes a six-field
// spec with one long first field: two items give "0-59/7,1-59/7, * * * * *".
std::string longList(int64_t items) {
  std::string field;
  for (int64_t i = 0; i < items; ++i) field += std::to_string(i % 60) + "-59/7,";
  return field + " * * * * *";
}

void BM_ParseLongList(benchmark::State& state) {
  const std::string spec = longList(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(support::cron::Parse(support::cron::ScriptConfig(), spec));
  state.SetComplexityN(static_cast<int64_t>(spec.size()));
}
BENCHMARK(BM_ParseLongList)->RangeMultiplier(8)->Range(8, 8 << 12)->Complexity(benchmark::oN);

void BM_RejectLongItem(benchmark::State& state) {
  // A long item full of hyphens and slashes, rejected inside the last field.
  const std::string spec = "0 0 0 * * 1" + std::string(static_cast<size_t>(state.range(0)), '-') +
                           std::string(static_cast<size_t>(state.range(0)), '/');
  for (auto _ : state) benchmark::DoNotOptimize(provider::ValidateCronExpression(spec));
  state.SetComplexityN(static_cast<int64_t>(spec.size()));
}
BENCHMARK(BM_RejectLongItem)->RangeMultiplier(8)->Range(8, 8 << 12)->Complexity(benchmark::oN);

void BM_FieldCountOfBlanks(benchmark::State& state) {
  // The character between the two runs is U+3000 in UTF-8, three bytes long, so a range of 8 makes
  // a 19-byte spec without one field.
  const std::string spec = std::string(static_cast<size_t>(state.range(0)), ' ') + "\xE3\x80\x80" +
                           std::string(static_cast<size_t>(state.range(0)), '\t');
  for (auto _ : state) benchmark::DoNotOptimize(provider::ValidateCronExpression(spec));
  state.SetComplexityN(static_cast<int64_t>(spec.size()));
}
BENCHMARK(BM_FieldCountOfBlanks)->RangeMultiplier(8)->Range(8, 8 << 12)->Complexity(benchmark::oN);

void BM_OverlapLongLists(benchmark::State& state) {
  std::string hours;
  for (int64_t i = 0; i < state.range(0); ++i) hours += std::to_string(i % 24) + ",";
  // The closing range covers all hours whatever the list length.
  hours += "0-23";
  const std::string a = "* " + hours + " * * *", b = "* " + hours + " 1 * *";
  for (auto _ : state) benchmark::DoNotOptimize(provider::helpers::SchedulesOverlap(a, b));
  state.SetComplexityN(static_cast<int64_t>(a.size() + b.size()));
}
BENCHMARK(BM_OverlapLongLists)->RangeMultiplier(8)->Range(8, 8 << 12)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
