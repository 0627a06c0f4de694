// Throughput of the batch form: K = 180 directions over an N x N image pair,
// in samples visited per second per core, where a direction's 2N lines visit
// 2N * N positions.
//
// Baseline: the straightforward walk, one line at a time (the tests' slow
// reference, ungrouped), of the same directions on the same images, measured
// in the same run.  Counters:
//   vsWalk          per-core throughput / that of the walk on one thread
//   efficiency      (time on one thread / time on P threads) / P, for the batch
//   walkEfficiency  the same for the walk, run on the same P threads just before
//                   the batch: what the machine's load leaves of P threads
//   relative        efficiency / walkEfficiency
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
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

// Direction j walked line by line, oriented as the batch orients it.
void walkDirection(Workload& w, int j) {
  const double x = w.xVec[j], y = w.yVec[j];
  double* out = w.out.data() + j * 2 * static_cast<std::size_t>(w.N);
  if (std::fabs(x) > std::fabs(y))
    slow::projectLines(w.imageY.data(), w.N, static_cast<int>(x), -static_cast<int>(y), true, out);
  else
    slow::projectLines(w.imageX.data(), w.N, static_cast<int>(y), -static_cast<int>(x), true, out);
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per call on one thread, by N, for the ratios of the benchmarks
// registered after the ones that measure them.
std::map<int, double> walkSeconds, oneThreadBatchSeconds;

void BM_LineWalk(benchmark::State& state) {
  Workload w = makeWorkload(static_cast<int>(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int j = 0; j < kDirections; ++j) walkDirection(w, j);
    benchmark::ClobberMemory();
  }
  const double perCall = seconds(start) / static_cast<double>(state.iterations());
  walkSeconds[w.N] = perCall;
  state.counters["samples/s/core"] = samplesPerCall(w.N) / perCall;
}

// Arguments: N and the number of threads (0: the scheduler's default).
void BM_GroupedBatch(benchmark::State& state) {
  Workload w = makeWorkload(static_cast<int>(state.range(0)));
  const int N = w.N;
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                         : tbb::this_task_arena::max_concurrency();
  tbb::task_arena arena(threads);
  tbb::affinity_partitioner partitioner;  // kept across calls, as the module keeps its own

  // The walk on the same threads, best of two, for the load that they share.
  double walkParallelSeconds = 0.0;
  if (threads > 1) {
    for (int round = 0; round < 2; ++round) {
      const auto start = std::chrono::steady_clock::now();
      arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, kDirections, 1),
            [&](const tbb::blocked_range<int>& r) {
              for (int j = r.begin(); j != r.end(); ++j) walkDirection(w, j);
            },
            tbb::simple_partitioner());
      });
      const double s = seconds(start);
      walkParallelSeconds = round == 0 ? s : std::min(walkParallelSeconds, s);
    }
  }

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    arena.execute([&] {
      projectBatch(w.xVec.data(), w.yVec.data(), kDirections, w.imageX.data(), w.imageY.data(), N,
                   w.out.data(), partitioner);
    });
    benchmark::ClobberMemory();
  }
  const double perCall = seconds(start) / static_cast<double>(state.iterations());
  if (threads == 1) oneThreadBatchSeconds[N] = perCall;

  state.counters["threads"] = threads;
  state.counters["samples/s/core"] = samplesPerCall(N) / perCall / threads;
  if (walkSeconds.count(N) != 0) state.counters["vsWalk"] = walkSeconds[N] / perCall / threads;
  if (threads > 1 && oneThreadBatchSeconds.count(N) != 0 && walkSeconds.count(N) != 0) {
    const double efficiency = oneThreadBatchSeconds[N] / perCall / threads;
    const double walkEfficiency = walkSeconds[N] / walkParallelSeconds / threads;
    state.counters["efficiency"] = efficiency;
    state.counters["walkEfficiency"] = walkEfficiency;
    state.counters["relative"] = efficiency / walkEfficiency;
  }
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
