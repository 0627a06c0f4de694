// Throughput of the batch form: K = 180 directions over an N x N image pair,
// in samples visited per second per core, where a direction's 2N lines visit
// 2N * N positions.
//
// The baseline is the straightforward walk, one line at a time, on one
// thread (the slow reference of the tests, ungrouped).  Every figure is a
// ratio against the baseline of the same N measured in the same run:
//   vsWalk      per-core throughput of the benchmark / that of the walk
//   efficiency  (serial batch time / parallel batch time) / threads
#include <chrono>
#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "projectBatch.h"
#include "slowProjection.h"

namespace {

constexpr int kDirections = 180;

struct Workload {
  int N;
  std::vector<double> imageX, imageY, xVec, yVec, out;
};

Workload makeWorkload(int N) {
  Workload w;
  w.N = N;
  std::mt19937_64 rng(N);
  std::uniform_real_distribution<double> value(0.0, 120.0);  // about 1 in 6 missing
  const std::size_t size = static_cast<std::size_t>(N) * N;
  w.imageX.resize(size);
  w.imageY.resize(size);
  for (std::size_t i = 0; i < size; ++i) w.imageX[i] = value(rng), w.imageY[i] = value(rng);
  for (std::size_t i = 0; i < size; i += 97) w.imageX[i] = w.imageY[i] = std::nan("");
  for (int j = 0; j < kDirections; ++j) {
    const double angle = j * M_PI / kDirections;
    w.xVec.push_back(std::round(64 * std::cos(angle)));
    w.yVec.push_back(std::round(64 * std::sin(angle)));
  }
  w.out.assign(2 * static_cast<std::size_t>(N) * kDirections, 0.0);
  return w;
}

double samplesPerCall(int N) { return 2.0 * N * N * kDirections; }

// Seconds per call of the walk and of the one-thread batch, by N, for the
// ratios of the benchmarks registered after them.
std::map<int, double> walkSeconds, oneThreadSeconds;

// Runs body once per benchmark iteration and returns the seconds per call
// (the ratios need the times of other benchmarks, so each one keeps its own).
template <typename Body>
double secondsPerCall(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(state.iterations());
}

void setCounters(benchmark::State& state, int N, int threads, double seconds) {
  const double perCore = samplesPerCall(N) / seconds / threads;
  state.counters["threads"] = threads;
  state.counters["samples/s/core"] = perCore;
  if (walkSeconds.count(N) != 0) state.counters["vsWalk"] = walkSeconds[N] / seconds / threads;
  if (oneThreadSeconds.count(N) != 0 && threads > 1)
    state.counters["efficiency"] = oneThreadSeconds[N] / seconds / threads;
}

void BM_LineWalk(benchmark::State& state) {
  Workload w = makeWorkload(static_cast<int>(state.range(0)));
  const std::size_t column = 2 * static_cast<std::size_t>(w.N);
  const double seconds = secondsPerCall(state, [&] {
    for (int j = 0; j < kDirections; ++j) {
      const double x = w.xVec[j], y = w.yVec[j];
      double* out = w.out.data() + j * column;
      if (std::fabs(x) > std::fabs(y))
        slow::projectLines(w.imageY.data(), w.N, static_cast<int>(x), -static_cast<int>(y), true, out);
      else
        slow::projectLines(w.imageX.data(), w.N, static_cast<int>(y), -static_cast<int>(x), true, out);
    }
  });
  walkSeconds[w.N] = seconds;
  setCounters(state, w.N, 1, seconds);
}

// Arguments: N and the number of threads (0 for the scheduler's default).
void BM_GroupedBatch(benchmark::State& state) {
  Workload w = makeWorkload(static_cast<int>(state.range(0)));
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                         : tbb::this_task_arena::max_concurrency();
  tbb::affinity_partitioner partitioner;  // kept across calls, as the module keeps its own
  tbb::task_arena arena(threads);
  const double seconds = secondsPerCall(state, [&] {
    arena.execute([&] {
      projectBatch(w.xVec.data(), w.yVec.data(), kDirections, w.imageX.data(), w.imageY.data(),
                   w.N, w.out.data(), partitioner);
    });
  });
  if (threads == 1) oneThreadSeconds[w.N] = seconds;
  setCounters(state, w.N, threads, seconds);
}

}  // namespace

// In this order: the ratios of each benchmark use the ones before it.
BENCHMARK(BM_LineWalk)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupedBatch)
    ->ArgNames({"N", "threads"})
    ->ArgsProduct({{256, 512, 1024}, {1}})
    ->ArgsProduct({{256, 512, 1024}, {4, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
