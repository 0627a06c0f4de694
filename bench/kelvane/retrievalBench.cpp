// Cost of the retrieval against bare FFTW transforms measured in the same run.
//
// IterationCost/N (one thread): the cost of one iteration of one try (mode
//   hio-er), taken as the time difference between a try of 110 iterations
//   and a longer one (by 100 iterations, 300 at N = 128, 1000 at N = 64),
//   divided by the difference, so that set-up, planning and the median step
//   cancel.  Baselines: a bare complex FFT pair and a bare real pair
//   (real-to-complex, complex-to-real) of the same size, planned as a try
//   plans (FFTW_ESTIMATE).  Counters `ratio` = iteration / complex pair and
//   `ratioReal` = iteration / real pair, target <= 1.15; the median over the
//   repetitions is the figure.  All are timed in the thread's CPU time.
// PlanningCost/N: the iteration with FFTW_ESTIMATE plans against the same
//   iteration with FFTW_MEASURE plans (see there).
// ParallelTries/N: P tries on P threads against one try (P = the machine's
//   hardware threads, or KT_BENCH_THREADS), efficiency = time(1) / time(P).
//   Baselines: P threads each executing complex or real pairs against one
//   thread doing the same.  Counters `relative` and `relativeReal` = try
//   efficiency / pair efficiency, target >= 0.8 for the real one.
// TriesAtOnce/T (N = 128, 600 iterations): one call of T tries on T threads
//   through the core's run(), as a host calls it, against one try; beside
//   it, 8 bare real pairs (each with its own plans and buffers, 600 pairs
//   each) on 8 threads at once against one.  Counter `relative8` =
//   (time of 1 try / time of 8 tries) / (time of 1 pair run / time of 8 at
//   once), target >= 0.8.
// Every measurement pairs the module and its baselines back to back, so
// that a change in the machine's load affects all of them.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RetrievalRequest.h"
#include "runRetrievalTries.h"
#include "runRetrievalTry.h"

using namespace kelvane;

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

double trySeconds(const std::vector<double>& spectrum, int N, int numIterations,
                  unsigned planning = FFTW_ESTIMATE) {
  const int W = kernelSize + 2;
  std::vector<double> last(W * W), median(W * W);
  const RetrievalOptions options = benchOptions(numIterations);
  const double start = threadSeconds();
  RetrievalCallData call = buildRetrievalCallData(options, modeHIOER, kernelSize, N, spectrum.data());
  call.planning = planning;
  const TryProblem problem{&call, last.data(), median.data(), 1u};
  runRetrievalTry(problem);
  return threadSeconds() - start;
}

// The two transforms of one iteration alone: complex (forward and backward
// complex-to-complex, out of place) or real (real-to-complex forward into a
// half spectrum, complex-to-real backward out of it), planned with `flags`.
class FftPair {
 public:
  FftPair(int N, bool real, unsigned flags = FFTW_ESTIMATE)
      : count_(static_cast<std::size_t>(N) * N),
        halfCount_(static_cast<std::size_t>(N) * (N / 2 + 1)) {
    const std::size_t complexCount = real ? halfCount_ : count_;
    input_ = fftw_alloc_complex(count_);
    spectrum_ = fftw_alloc_complex(complexCount);
    backwardInput_ = fftw_alloc_complex(complexCount);
    output_ = fftw_alloc_complex(count_);
    double* realInput = reinterpret_cast<double*>(input_);
    double* realOutput = reinterpret_cast<double*>(output_);
    const auto start = Clock::now();
    if (real) {
      // The backward transform reads the forward one's half spectrum, as in
      // an iteration, so that its (destroyed) input is fresh every time.
      forward_ = fftw_plan_dft_r2c_2d(N, N, realInput, spectrum_, flags);
      backward_ = fftw_plan_dft_c2r_2d(N, N, spectrum_, realOutput, flags);
    } else {
      forward_ = fftw_plan_dft_2d(N, N, input_, spectrum_, FFTW_FORWARD, flags);
      backward_ = fftw_plan_dft_2d(N, N, backwardInput_, output_, FFTW_BACKWARD, flags);
    }
    planningSeconds_ = secondsSince(start);
    for (std::size_t k = 0; k < count_; ++k) {
      if (real) {
        realInput[k] = std::cos(0.1 * static_cast<double>(k));
      } else {
        input_[k][0] = std::cos(0.1 * static_cast<double>(k));
        input_[k][1] = 0.0;
      }
    }
    for (std::size_t k = 0; k < complexCount; ++k) {
      backwardInput_[k][0] = std::sin(0.3 * static_cast<double>(k));
      backwardInput_[k][1] = std::cos(0.7 * static_cast<double>(k));
    }
  }
  FftPair(const FftPair&) = delete;
  FftPair& operator=(const FftPair&) = delete;
  ~FftPair() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    for (fftw_complex* buffer : {input_, spectrum_, backwardInput_, output_}) fftw_free(buffer);
  }
  void run(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      fftw_execute(forward_);
      fftw_execute(backward_);
    }
  }
  // Thread CPU seconds of one pair, over `pairs` pairs.
  double pairSeconds(int pairs) {
    const double start = threadSeconds();
    run(pairs);
    return (threadSeconds() - start) / pairs;
  }
  double planningSeconds() const { return planningSeconds_; }

 private:
  std::size_t count_, halfCount_;
  fftw_complex *input_, *spectrum_, *backwardInput_, *output_;
  fftw_plan forward_, backward_;
  double planningSeconds_ = 0.0;
};

void IterationCost(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<double> spectrum = kernelSpectrum(N);
  FftPair complexPair(N, false);
  FftPair realPair(N, true);
  trySeconds(spectrum, N, 101);  // warm the caches and the planner
  const int extra = N <= 64 ? 1000 : N <= 128 ? 300 : 100;
  double iterationTotal = 0.0, complexTotal = 0.0, realTotal = 0.0;
  for (auto _ : state) {
    const double shortTry = trySeconds(spectrum, N, 110);
    complexTotal += complexPair.pairSeconds(extra);
    realTotal += realPair.pairSeconds(extra);
    const double longTry = trySeconds(spectrum, N, 110 + extra);
    iterationTotal += (longTry - shortTry) / extra;
  }
  state.counters["iteration_us"] = 1e6 * iterationTotal / static_cast<double>(state.iterations());
  state.counters["fftPair_us"] = 1e6 * complexTotal / static_cast<double>(state.iterations());
  state.counters["realPair_us"] = 1e6 * realTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = iterationTotal / complexTotal;
  state.counters["ratioReal"] = iterationTotal / realTotal;
}

// What deterministic planning costs: the iteration (as IterationCost
// measures it) with the try's transforms planned by FFTW_ESTIMATE, as a try
// plans them so that a seeded call repeats bit for bit in every session,
// against the same iteration with the same transforms planned by
// FFTW_MEASURE, which times candidate plans and so may choose differently
// from run to run.  `estimateCost` = iteration with estimated plans /
// iteration with measured plans (above 1 when measuring finds faster
// plans); the bare real pair both ways beside it (`pairCost`), and the time
// to plan the pair each way, the first time in this process (FFTW remembers
// what it measured, so later planning of the size is cheap).
void PlanningCost(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<double> spectrum = kernelSpectrum(N);
  const int extra = N <= 64 ? 1000 : N <= 128 ? 300 : 100;
  // FFTW's estimate uses what FFTW has measured before, so the estimated
  // runs start from forgotten wisdom and the measured ones from the wisdom
  // of the first measurement.
  static std::map<int, std::pair<double, double>> firstPlanning;
  fftw_forget_wisdom();
  FftPair estimated(N, true, FFTW_ESTIMATE);
  FftPair measured(N, true, FFTW_MEASURE);
  // Where the tries' transforms are not the bare pair's (the paired columns),
  // one measured try leaves its own plans in the wisdom, so that the timed
  // tries do not measure them again.
  trySeconds(spectrum, N, 101, FFTW_MEASURE);
  const auto& planning =
      firstPlanning
          .emplace(N, std::make_pair(estimated.planningSeconds(), measured.planningSeconds()))
          .first->second;
  char* exported = fftw_export_wisdom_to_string();
  const std::string measuredWisdom = exported != nullptr ? exported : "";
  fftw_free(exported);
  double estimateTotal = 0.0, measureTotal = 0.0, pairEstimate = 0.0, pairMeasure = 0.0;
  for (auto _ : state) {
    fftw_forget_wisdom();
    const double shortEstimate = trySeconds(spectrum, N, 110, FFTW_ESTIMATE);
    pairEstimate += estimated.pairSeconds(extra);
    estimateTotal += (trySeconds(spectrum, N, 110 + extra, FFTW_ESTIMATE) - shortEstimate) / extra;
    fftw_import_wisdom_from_string(measuredWisdom.c_str());
    const double shortMeasure = trySeconds(spectrum, N, 110, FFTW_MEASURE);
    pairMeasure += measured.pairSeconds(extra);
    measureTotal += (trySeconds(spectrum, N, 110 + extra, FFTW_MEASURE) - shortMeasure) / extra;
  }
  fftw_forget_wisdom();  // later benchmarks plan as the tries do
  const double n = static_cast<double>(state.iterations());
  state.counters["iterEstimate_us"] = 1e6 * estimateTotal / n;
  state.counters["iterMeasure_us"] = 1e6 * measureTotal / n;
  state.counters["estimateCost"] = estimateTotal / measureTotal;
  state.counters["pairCost"] = pairEstimate / pairMeasure;
  state.counters["planEstimate_ms"] = 1e3 * planning.first;
  state.counters["planMeasure_ms"] = 1e3 * planning.second;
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
      const RetrievalCallData call =
          buildRetrievalCallData(options, modeHIOER, kernelSize, N, spectrum.data());
      runRetrievalTries(call, numTries, last.data(), median.data(), 1u, partitioner);
    });
    return secondsSince(start);
  };
  // One pair per thread, each with its own plans and buffers, as the tries.
  std::vector<std::unique_ptr<FftPair>> complexPairs, realPairs;
  for (int t = 0; t < P; ++t) {
    complexPairs.push_back(std::make_unique<FftPair>(N, false));
    realPairs.push_back(std::make_unique<FftPair>(N, true));
  }
  auto fftPairs = [&](std::vector<std::unique_ptr<FftPair>>& pairs, int threads) {
    const auto start = Clock::now();
    arena.execute([&] {
      tbb::parallel_for(0, threads, [&](int t) { pairs[t]->run(numIterations); });
    });
    return secondsSince(start);
  };
  tries(P);
  fftPairs(complexPairs, P);
  fftPairs(realPairs, P);
  double tryEfficiency = 0.0, fftEfficiency = 0.0, realEfficiency = 0.0;
  for (auto _ : state) {
    tryEfficiency += tries(1) / tries(P);
    fftEfficiency += fftPairs(complexPairs, 1) / fftPairs(complexPairs, P);
    realEfficiency += fftPairs(realPairs, 1) / fftPairs(realPairs, P);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = P;
  state.counters["tryEfficiency"] = tryEfficiency / n;
  state.counters["fftEfficiency"] = fftEfficiency / n;
  state.counters["realEfficiency"] = realEfficiency / n;
  state.counters["relative"] = tryEfficiency / fftEfficiency;
  state.counters["relativeReal"] = tryEfficiency / realEfficiency;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The wall time of one call of `numTries` tries on as many threads, from
// the validated request to the last try's end.
double callSeconds(const std::vector<double>& spectrum, int N, int numTries, int numIterations) {
  RetrievalRequest request;
  request.inputs = {kt::Argument::matrix(spectrum.data(), N, N), kt::Argument::number(kernelSize),
                    kt::Argument::number(numTries), kt::Argument::number(numIterations)};
  request.addOption("seed", kt::Argument::number(1));
  request.addOption("numThreads", kt::Argument::number(numTries));
  RetrievalSettings settings;
  if (validate(request, settings)) std::abort();
  std::vector<double> last(settings.outputElements()), medians(last.size());
  RetrievalControl control;
  const auto start = Clock::now();
  run(settings, last.data(), medians.data(), control);
  return secondsSince(start);
}

// The wall time of `threads` bare real pairs run at once, each `pairs` times.
double pairsAtOnceSeconds(std::vector<std::unique_ptr<FftPair>>& pairSets, int threads, int pairs) {
  std::vector<std::thread> running;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { pairSets[t]->run(pairs); });
  for (std::thread& thread : running) thread.join();
  return secondsSince(start);
}

void TriesAtOnce(benchmark::State& state) {
  const int N = 128, numIterations = 600, rounds = 5;
  const int T = static_cast<int>(state.range(0));
  const std::vector<double> spectrum = kernelSpectrum(N);
  std::vector<std::unique_ptr<FftPair>> pairSets;
  for (int t = 0; t < 8; ++t) pairSets.push_back(std::make_unique<FftPair>(N, true));
  callSeconds(spectrum, N, T, numIterations);  // the first call of a size plans it
  pairsAtOnceSeconds(pairSets, 8, numIterations);
  std::vector<double> one, many, pairOne, pairEight;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      one.push_back(callSeconds(spectrum, N, 1, numIterations));
      many.push_back(callSeconds(spectrum, N, T, numIterations));
      pairOne.push_back(pairsAtOnceSeconds(pairSets, 1, numIterations));
      pairEight.push_back(pairsAtOnceSeconds(pairSets, 8, numIterations));
    }
  }
  const double tryEfficiency = median(one) / median(many);
  const double pairEfficiency = median(pairOne) / median(pairEight);
  state.counters["oneTry_ms"] = 1e3 * median(one);
  state.counters["tries_ms"] = 1e3 * median(many);
  state.counters["onePairRun_ms"] = 1e3 * median(pairOne);
  state.counters["eightPairRuns_ms"] = 1e3 * median(pairEight);
  state.counters["tryEfficiency"] = tryEfficiency;
  state.counters["pairEfficiency8"] = pairEfficiency;
  state.counters["relative8"] = tryEfficiency / pairEfficiency;
}

}  // namespace

BENCHMARK(TriesAtOnce)
    ->Arg(1)->Arg(8)->Arg(15)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(IterationCost)
    ->Arg(64)->Arg(128)->Arg(256)->Arg(512)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(PlanningCost)
    ->Arg(64)->Arg(128)->Arg(256)->Arg(512)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ParallelTries)
    ->Arg(64)->Arg(128)->Arg(256)->Arg(512)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
