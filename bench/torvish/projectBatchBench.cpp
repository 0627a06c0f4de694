// Throughput of the batch form: K = 180 directions over an N x N image pair,
// in samples visited per second per core, where a direction's 2N lines visit
// 2N * N positions.
//
// Baseline: the straightforward walk, one line at a time (the tests' slow
// reference, ungrouped), of the same directions on the same images, measured
// in the same run.  Counters:
//   vsWalk          per-core throughput / that of the walk on one thread
//   efficiency      (time on one thread / time on P threads) / P, for the batch
//   streamEfficiency  the same for the lightest task a direction could be (its
//                   image read once, in memory order, valid samples summed per
//                   row), run on the same P threads just before the batch: what
//                   the machine leaves of P threads for tasks of this size and
//                   memory traffic
//   relative        efficiency / streamEfficiency
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "projectBatch.h"
#include "slowProjection.h"

using namespace torvish;

namespace {

constexpr int directionCount = 180;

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
  for (int j = 0; j < directionCount; ++j) {
    const double angle = j * M_PI / directionCount;
    w.xVec.push_back(std::round(64 * std::cos(angle)));
    w.yVec.push_back(std::round(64 * std::sin(angle)));
  }
  w.out.assign(2 * static_cast<std::size_t>(N) * directionCount, 0.0);
  return w;
}

double samplesPerCall(int N) { return 2.0 * N * N * directionCount; }

// Direction j walked line by line, oriented as the batch orients it.
void walkDirection(Workload& w, int j) {
  const double x = w.xVec[j], y = w.yVec[j];
  double* out = w.out.data() + j * 2 * static_cast<std::size_t>(w.N);
  if (std::fabs(x) > std::fabs(y))
    slow::projectLines(w.imageY.data(), w.N, static_cast<int>(x), -static_cast<int>(y), true, out);
  else
    slow::projectLines(w.imageX.data(), w.N, static_cast<int>(y), -static_cast<int>(x), true, out);
}

// The lightest task of a direction's size: its image read once, in memory
// order, the valid samples of row r added to bin r of its column.
void streamDirection(Workload& w, int j) {
  const double* image =
      std::fabs(w.xVec[j]) > std::fabs(w.yVec[j]) ? w.imageY.data() : w.imageX.data();
  double* out = w.out.data() + j * 2 * static_cast<std::size_t>(w.N);
  typedef double Lanes __attribute__((vector_size(16)));
  typedef std::int64_t LaneMask __attribute__((vector_size(16)));
  const Lanes limit = {100.0, 100.0};
  for (int k = 0; k < w.N; ++k) {
    const double* column = image + static_cast<std::size_t>(k) * w.N;
    for (int r = 0; r + 2 <= w.N; r += 2) {
      Lanes value, sum;
      std::memcpy(&value, column + r, sizeof value);
      std::memcpy(&sum, out + r, sizeof sum);
      sum += (Lanes)((LaneMask)value & (value < limit));
      std::memcpy(out + r, &sum, sizeof sum);
    }
  }
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per call on one thread, by N, of every repetition, for the ratios
// of the benchmarks registered after the ones that measure them.
std::map<int, std::vector<double>> walkSeconds, oneThreadBatchSeconds;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Best seconds of a few runs of task over all directions on the arena.
template <typename Task>
double bestSeconds(tbb::task_arena& arena, Task task) {
  double best = 0.0;
  for (int round = 0; round < 10; ++round) {
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<int>(0, directionCount, 1),
          [&](const tbb::blocked_range<int>& r) {
            for (int j = r.begin(); j != r.end(); ++j) task(j);
          },
          tbb::simple_partitioner());
    });
    const double s = seconds(start);
    best = round == 0 ? s : std::min(best, s);
  }
  return best;
}

void BM_LineWalk(benchmark::State& state) {
  Workload w = makeWorkload(static_cast<int>(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int j = 0; j < directionCount; ++j) walkDirection(w, j);
    benchmark::ClobberMemory();
  }
  const double perCall = seconds(start) / static_cast<double>(state.iterations());
  walkSeconds[w.N].push_back(perCall);
  state.counters["samples/s/core"] = samplesPerCall(w.N) / perCall;
}

// Arguments: N and the number of threads (0: all of the machine's).
void BM_GroupedBatch(benchmark::State& state) {
  Workload w = makeWorkload(static_cast<int>(state.range(0)));
  const int N = w.N;
  // At most the machine's threads: an arena cannot run more at once.
  const int available = tbb::this_task_arena::max_concurrency();
  const int threads =
      state.range(1) > 0 ? std::min(static_cast<int>(state.range(1)), available) : available;
  tbb::task_arena arena(threads);
  tbb::affinity_partitioner partitioner;  // kept across calls, as the module keeps its own

  // The lightest tasks on one thread and on the same threads as the batch.
  double streamEfficiency = 1.0;
  if (threads > 1) {
    tbb::task_arena oneThread(1);
    auto stream = [&](int j) { streamDirection(w, j); };
    streamEfficiency = bestSeconds(oneThread, stream) / bestSeconds(arena, stream) / threads;
  }

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    arena.execute([&] {
      projectBatch(w.xVec.data(), w.yVec.data(), directionCount, w.imageX.data(), w.imageY.data(), N,
                   w.out.data(), partitioner);
    });
    benchmark::ClobberMemory();
  }
  const double perCall = seconds(start) / static_cast<double>(state.iterations());
  if (threads == 1) oneThreadBatchSeconds[N].push_back(perCall);

  state.counters["threads"] = threads;
  state.counters["samples/s/core"] = samplesPerCall(N) / perCall / threads;
  if (walkSeconds.count(N) != 0)
    state.counters["vsWalk"] = median(walkSeconds[N]) / perCall / threads;
  if (threads > 1 && oneThreadBatchSeconds.count(N) != 0) {
    const double efficiency = median(oneThreadBatchSeconds[N]) / perCall / threads;
    state.counters["efficiency"] = efficiency;
    state.counters["streamEfficiency"] = streamEfficiency;
    state.counters["relative"] = efficiency / streamEfficiency;
  }
}

}  // namespace

// In this order: the ratios of each benchmark use the ones before it.
// Each figure is the median of five repetitions; the ratios use the medians of
// the baselines' repetitions.
BENCHMARK(BM_LineWalk)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GroupedBatch)
    ->ArgNames({"N", "threads"})
    ->ArgsProduct({{256, 512, 1024}, {1}})
    ->ArgsProduct({{256, 512, 1024}, {4, 8, 12, 0}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
