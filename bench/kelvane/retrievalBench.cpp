// Cost of the retrieval against bare FFTW transforms measured in the same run.
//
// IterationCost/N (one thread): the cost of one iteration of one try (mode
//   hio-er), taken as the time difference between a try of 110 iterations
//   and a longer one (by 100 iterations, 300 at N = 128, 1000 at N = 64),
//   divided by the difference, so that set-up, planning and the median step
//   cancel.  Baseline: the try's two transforms alone (plans made the same
//   way, so the same plans).  Counter `ratio` = iteration / FFT pair, target
//   <= 1.3; the median over the repetitions is the figure.  Both are timed in
//   the thread's CPU time.
// ParallelTries/N: P tries on P threads against one try (P = the machine's
//   hardware threads, or KT_BENCH_THREADS), efficiency = time(1) / time(P).
//   Baseline: P threads each executing FFT pairs against one thread doing
//   the same.  Counter `relative` = try efficiency / FFT efficiency, target
//   >= 0.8.
// Every measurement pairs the module and its baseline back to back, so that
// a change in the machine's load affects both.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "runRetrievalTry.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread: on a shared machine the single-thread
// figures then leave out the time that the thread waits for a core.
double threadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

constexpr int kernelSize = 15;

// The centred power spectrum of a random K x K kernel, host column-major.
std::vector<double> kernelSpectrum(int N) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const std::size_t count = static_cast<std::size_t>(N) * N;
  fftw_complex* image = fftw_alloc_complex(count);
  fftw_complex* transform = fftw_alloc_complex(count);
  for (std::size_t k = 0; k < count; ++k) image[k][0] = image[k][1] = 0.0;
  for (int a = 0; a < kernelSize; ++a)
    for (int b = 0; b < kernelSize; ++b) image[static_cast<std::size_t>(a) * N + b][0] = uniform(generator);
  fftw_plan plan = fftw_plan_dft_2d(N, N, image, transform, FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> spectrum(count);
  const int h = N / 2;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const fftw_complex& z = transform[static_cast<std::size_t>((r - h + N) % N) * N + (c - h + N) % N];
      spectrum[static_cast<std::size_t>(c) * N + r] = z[0] * z[0] + z[1] * z[1];
    }
  fftw_free(image);
  fftw_free(transform);
  return spectrum;
}

RetrievalOptions benchOptions(int numIterations) {
  RetrievalOptions options;  // hio-er with the defaults
  options.numIterations = numIterations;
  options.numRecentKernels = 10;  // the same median step for every length
  return options;
}

double trySeconds(const std::vector<double>& spectrum, int N, int numIterations) {
  const int W = kernelSize + 2;
  std::vector<double> last(W * W), median(W * W);
  const RetrievalOptions options = benchOptions(numIterations);
  PlannerLock lock;
  const double start = threadSeconds();
  runRetrievalTry(last.data(), modeHIOER, &options, kernelSize, N, spectrum.data(), median.data(),
                  &lock, 1u);
  return threadSeconds() - start;
}

// The two transforms of one iteration, planned as a try plans them.
class FftPair {
 public:
  explicit FftPair(int N) : count_(static_cast<std::size_t>(N) * N) {
    for (fftw_complex** buffer : {&forwardInput_, &forwardOutput_, &backwardInput_, &backwardOutput_})
      *buffer = fftw_alloc_complex(count_);
    forward_ = fftw_plan_dft_2d(N, N, forwardInput_, forwardOutput_, FFTW_FORWARD, FFTW_MEASURE);
    backward_ = fftw_plan_dft_2d(N, N, backwardInput_, backwardOutput_, FFTW_BACKWARD, FFTW_MEASURE);
    for (std::size_t k = 0; k < count_; ++k) {
      forwardInput_[k][0] = std::cos(0.1 * k);
      forwardInput_[k][1] = 0.0;
      backwardInput_[k][0] = std::sin(0.3 * k);
      backwardInput_[k][1] = std::cos(0.7 * k);
    }
  }
  FftPair(const FftPair&) = delete;
  FftPair& operator=(const FftPair&) = delete;
  ~FftPair() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    for (fftw_complex* buffer : {forwardInput_, forwardOutput_, backwardInput_, backwardOutput_})
      fftw_free(buffer);
  }
  void run(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      fftw_execute(forward_);
      fftw_execute(backward_);
    }
  }

 private:
  std::size_t count_;
  fftw_complex *forwardInput_, *forwardOutput_, *backwardInput_, *backwardOutput_;
  fftw_plan forward_, backward_;
};

void IterationCost(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<double> spectrum = kernelSpectrum(N);
  FftPair pair(N);
  trySeconds(spectrum, N, 101);  // warm the caches and the planner
  const int extra = N <= 64 ? 1000 : N <= 128 ? 300 : 100;
  double iterationTotal = 0.0, fftTotal = 0.0;
  for (auto _ : state) {
    const double shortTry = trySeconds(spectrum, N, 110);
    const double start = threadSeconds();
    pair.run(extra);
    const double fftPairs = threadSeconds() - start;
    const double longTry = trySeconds(spectrum, N, 110 + extra);
    iterationTotal += (longTry - shortTry) / extra;
    fftTotal += fftPairs / extra;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["iteration_us"] = 1e6 * iterationTotal / n;
  state.counters["fftPair_us"] = 1e6 * fftTotal / n;
  state.counters["ratio"] = iterationTotal / fftTotal;
}

int workerThreads() {
  if (const char* threads = std::getenv("KT_BENCH_THREADS")) return std::atoi(threads);
  return static_cast<int>(std::thread::hardware_concurrency());
}

void ParallelTries(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const int P = workerThreads();
  const int numIterations = N >= 512 ? 110 : 200;
  const int W = kernelSize + 2;
  const std::vector<double> spectrum = kernelSpectrum(N);
  std::vector<double> last(static_cast<std::size_t>(P) * W * W), median(last.size());
  const RetrievalOptions options = benchOptions(numIterations);
  tbb::task_arena arena(P);
  tbb::affinity_partitioner partitioner;
  auto tries = [&](int numTries) {
    const auto start = Clock::now();
    arena.execute([&] {
      runRetrievalTries(numTries, last.data(), median.data(), modeHIOER, options, kernelSize, N,
                        spectrum.data(), 1u, partitioner);
    });
    return secondsSince(start);
  };
  // One FFT pair per thread, each with its own plans and buffers, as the tries.
  std::vector<std::unique_ptr<FftPair>> pairs;
  for (int t = 0; t < P; ++t) pairs.push_back(std::make_unique<FftPair>(N));
  auto fftPairs = [&](int threads) {
    const auto start = Clock::now();
    arena.execute([&] {
      tbb::parallel_for(0, threads, [&](int t) { pairs[t]->run(numIterations); });
    });
    return secondsSince(start);
  };
  tries(P);
  fftPairs(P);
  double tryEfficiency = 0.0, fftEfficiency = 0.0;
  for (auto _ : state) {
    tryEfficiency += tries(1) / tries(P);
    fftEfficiency += fftPairs(1) / fftPairs(P);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = P;
  state.counters["tryEfficiency"] = tryEfficiency / n;
  state.counters["fftEfficiency"] = fftEfficiency / n;
  state.counters["relative"] = tryEfficiency / fftEfficiency;
}

}  // namespace

BENCHMARK(IterationCost)
    ->Arg(64)->Arg(128)->Arg(256)->Arg(512)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ParallelTries)
    ->Arg(64)->Arg(128)->Arg(256)->Arg(512)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
