// cpuidbench: the cost of CpuidInfo_Populate, per query and in allocations,
// with a query function that replays CPUID dumps kept as test fixtures.
//
// The replayed answers are looked up in a sorted table built before timing,
// so the figures are the library's own: its walk, its stores, its clean-up.
// Allocations are counted by interposing malloc, calloc and realloc.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ScriptedCpus.h"
#include "cpuidInfo/CpuidInfo.h"

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
}

namespace {

std::atomic<long> allocations{0};

}  // namespace

extern "C" void *malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

namespace {

using CpuidTest::Key;
using CpuidTest::Registers;
using CpuidTest::Script;

// Every answer the enumeration asks for, per CPU, sorted by key.
struct Replay {
  std::vector<Key> keys;
  std::vector<std::vector<Registers>> answers;  // answers[key][cpu]
};

const Replay *replaying = nullptr;

bool ReplayQuery(CpuidInfoQuery *query) {
  const auto found = std::lower_bound(replaying->keys.begin(), replaying->keys.end(), Key{query->leaf, query->subleaf});
  if (found == replaying->keys.end() || *found != Key{query->leaf, query->subleaf}) return false;
  const std::vector<Registers> &row = replaying->answers[found - replaying->keys.begin()];
  for (std::uint32_t i = 0; i < query->numCpus; ++i) {
    query->answers[i] = CpuidInfoAnswer{i, row[i].eax, row[i].ebx, row[i].ecx, row[i].edx};
  }
  return true;
}

// The table for these CPUs, learnt from one scripted enumeration.
Replay ReplayOf(const std::vector<Script> &cpus) {
  CpuidTest::ScriptedCpus scripted(cpus);
  CpuidInfo_FreeArray(CpuidInfo_Populate(static_cast<std::uint32_t>(cpus.size()), CpuidTest::ScriptedQuery),
                      static_cast<std::uint32_t>(cpus.size()));
  Replay replay;
  replay.keys = scripted.Asked();
  std::sort(replay.keys.begin(), replay.keys.end());
  for (const auto &[leaf, subleaf] : replay.keys) {
    std::vector<Registers> row;
    for (const Script &cpu : cpus) row.push_back(CpuidTest::AnswerOf(cpu, leaf, subleaf));
    replay.answers.push_back(row);
  }
  return replay;
}

void RunPopulate(benchmark::State &state, const std::vector<Script> &cpus) {
  const Replay replay = ReplayOf(cpus);
  replaying = &replay;
  const auto numCpus = static_cast<std::uint32_t>(cpus.size());
  long allocated = 0;
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    CpuidInfo *infos = CpuidInfo_Populate(numCpus, ReplayQuery);
    benchmark::DoNotOptimize(infos);
    CpuidInfo_FreeArray(infos, numCpus);
    allocated += allocations.load(std::memory_order_relaxed) - before;
  }
  replaying = nullptr;
  const double queries = static_cast<double>(replay.keys.size());
  state.counters["queries"] = queries;
  state.counters["per_query"] =
      benchmark::Counter(queries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

// One CPU of each dump.
void BM_PopulateOneCpu(benchmark::State &state, const char *dump) {
  RunPopulate(state, {CpuidTest::ReadDump(dump, "pu0")});
}

// The two Skylake CPUs of the fixtures, repeated to state.range(0) CPUs.
void BM_PopulateSkylakeCpus(benchmark::State &state) {
  const Script pus[] = {CpuidTest::ReadDump("Intel-Skylake-2xXeon6140", "pu0"),
                        CpuidTest::ReadDump("Intel-Skylake-2xXeon6140", "pu1")};
  std::vector<Script> cpus;
  for (long i = 0; i < state.range(0); ++i) cpus.push_back(pus[i % 2]);
  RunPopulate(state, cpus);
}

BENCHMARK_CAPTURE(BM_PopulateOneCpu, skylake, "Intel-Skylake-2xXeon6140");
BENCHMARK_CAPTURE(BM_PopulateOneCpu, qemu_1f, "Intel-CPUID.1F-Qemu-2p3d3c2t");
BENCHMARK_CAPTURE(BM_PopulateOneCpu, epyc, "AMD-17h-Zen-2xEpyc-7451");
BENCHMARK(BM_PopulateSkylakeCpus)->Arg(2)->Arg(8)->Arg(96);

}  // namespace

BENCHMARK_MAIN();
