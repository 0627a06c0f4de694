// Cost of the photograph path's core against baselines measured in the same
// run.
//
// RefinementFloor (one thread): the refinement of a 512 x 512 photograph,
//   K = 25, four candidates (two starts and their turns), six scales, six
//   alternations, against its floor: the transforms it ran, counted per
//   size and precision, each timed bare (FFTW's 2-D real forward and
//   backward plans executed alone, unscaled, planned as the core plans),
//   plus the kernel steps' matrix-vector products timed bare (dense, one
//   thread, the widest vector form the processor runs) at each kernel's
//   size.  Counters: `ratio` in total (target <=
//   1.3) and `ratio_s<k>` per scale.  Thread CPU time, so that waiting for a
//   core on a shared machine does not count.  RefinementFloor/0: the kept
//   transform plans dropped first, so that the refinement plans every size
//   as the first call of a process does; /1: the same refinement run once
//   untimed first, so that it finds them kept, as every later call does.
// WholePath/threads: spectrum, Kelvane's 64 tries of 600 iterations, the
//   starts, the refinement and the verdict of the same photograph; 1 thread
//   (target <= 2 s) and every core (target <= 1 s).  Wall time; `spectrum`,
//   `kelvane` (its retrieval alone) and `kelvaneShare` of the whole, and
//   `verdict`.
// Deblur2048: deblurImage's deconvolution of a 2048 x 2048 x 3 photograph
//   on every core (target <= 3 s); `peakRatio` = the core's largest
//   allocation at once over the image's size in doubles (target <= 6).
// Spectrum2048: stage 1's spectrum of a 2048 x 2048 photograph, K = 25,
//   every core (target <= 0.5 s).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <type_traits>
#include <random>
#include <string>
#include <vector>

#include "Deblur.h"
#include "KernelEstimate.h"
#include "RetrievalRequest.h"
#include "kernelChoice.h"
#include "kernelStep.h"
#include "fftwPlannerLock.h"
#include "photographArrays.h"
#include "photographImage.h"
#include "realTransforms.h"
#include "refinement.h"
#include "spectrumEstimate.h"
#include "widePasses.h"

using namespace photograph;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time on a clock that never runs backwards, used where the work spreads over several threads
// and the wait for the slowest one has to count.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts the calling thread's CPU time only, so work handed to another thread would be missed.
// RefinementFloor therefore limits TBB to one thread before it uses this.
double threadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A stroke through the points (row, column), on a K x K grid, unit sum.
Image strokeKernel(int K, const std::vector<std::pair<double, double>>& points) {
  // Needs at least two points: with fewer, no sample lands, the total stays 0 and the division
  // below gives NaN.
  Image k(K, K, 0.0);
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    for (int t = 0; t <= 200; ++t) {
      // Each segment drops 201 samples whatever its length, so a short segment is brighter per
      // pixel than a long one, and an inner corner is hit by both of its segments. Samples rounded
      // outside the grid are clamped to its edge.
      const double a = t / 200.0;
      const double r = points[i].first + a * (points[i + 1].first - points[i].first);
      const double c = points[i].second + a * (points[i + 1].second - points[i].second);
      k(std::min(K - 1, std::max(0, static_cast<int>(std::lround(r)))),
        std::min(K - 1, std::max(0, static_cast<int>(std::lround(c))))) += 1.0;
    }
  double total = 0.0;
  for (double v : k.values) total += v;
  for (double& v : k.values) v /= total;
  return k;
}

// Discs and boxes on a grey ground, blurred by k (valid part), 1 % noise.
Image blurredScene(int side, const Image& k, unsigned seed) {
  // The scene is larger than the photograph by K - 1, so that each output pixel sees a full
  // kernel: side 512 with K = 25 needs 536. The kernel must be square, as only its row count is
  // read.
  const int K = k.rows, big = side + K - 1;
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Image scene(big, big, 0.3);
  for (int s = 0; s < 40; ++s) {
    const double cr = big * uniform(generator), cc = big * uniform(generator), radius = 8 + 30 * uniform(generator);
    const double value = uniform(generator);
    for (int c = 0; c < big; ++c)
      for (int r = 0; r < big; ++r) {
        // Odd shapes are discs, even ones boxes with a half-height of radius and a half-width of
        // 0.6 radius. A later shape overwrites an earlier one, so the order of the random draws
        // fixes the scene for a seed.
        const bool inside = s % 2 ? (r - cr) * (r - cr) + (c - cc) * (c - cc) < radius * radius
                                  : std::abs(r - cr) < radius && std::abs(c - cc) < 0.6 * radius;
        if (inside) scene(r, c) = value;
      }
  }
  std::normal_distribution<double> noise(0.0, 0.01);
  Image y(side, side);
  for (int c = 0; c < side; ++c)
    for (int r = 0; r < side; ++r) {
      // Direct convolution, with the kernel index running against the scene index. The scene row
      // runs from r (a = K - 1) to r + K - 1 (a = 0), at most side + K - 2 = big - 1, so no bounds
      // test is needed.
      double s = 0.0;
      for (int b = 0; b < K; ++b)
        for (int a = 0; a < K; ++a) s += k(a, b) * scene(r + K - 1 - a, c + K - 1 - b);
      y(r, c) = s + noise(generator);
    }
  return y;
}

// Rotates the kernel by 180 degrees. A kernel and its turn have the same power spectrum, so a
// spectrum alone cannot tell them apart, which is why both serve as candidates.
Image turned(const Image& k) {
  Image t(k.rows, k.cols);
  for (int c = 0; c < k.cols; ++c)
    for (int r = 0; r < k.rows; ++r) t(r, c) = k(k.rows - 1 - r, k.cols - 1 - c);
  return t;
}

// Built once per process. The photograph is blurred with this kernel and WholePath scores its
// estimate against it, so the two must stay the same object.
const Image& trueKernel() {
  static const Image k = strokeKernel(25, {{3, 20}, {8, 6}, {14, 4}, {20, 9}, {22, 18}});
  return k;
}

// The first call does the slow direct blur, 512 x 512 x 625 or about 164 million products. Callers
// fetch the image before they start their clocks, and later repetitions reuse it.
const Image& photograph512() {
  static const Image y = blurredScene(512, trueKernel(), 7);
  return y;
}

// The median of `repeats` timings of f, thread CPU seconds.
template <typename F>
double medianSeconds(int repeats, F f) {
  // Expects an odd, positive number of repeats: for 9 the element at index 4 is the true median.
  // nth_element places just that element, which is all that is read.
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const double start = threadSeconds();
    f();
    t.push_back(threadSeconds() - start);
  }
  std::nth_element(t.begin(), t.begin() + repeats / 2, t.end());
  return t[repeats / 2];
}

// A dense matrix-vector product, column by column, on one thread, in the
// widest vector form the processor runs (as the core's products are).
void bareProduct(const std::vector<double>& A, int n, const double* w, double* v) {
  denseProductRows(A.data(), n, w, v, 0, n);
}

// FFTW's own 2-D real pair at one size, planned as the core plans (estimate,
// under the planner lock), timed alone: no scaling, no split, nothing else.
struct BarePair {
  double forward = 0.0, backward = 0.0;
};

template <typename T>
BarePair barePair(int rows, int cols) {
  constexpr bool single = std::is_same<T, float>::value;
  using Plan = typename std::conditional<single, fftwf_plan, fftw_plan>::type;
  Grid<T> x(rows, cols, T(1));
  HalfSpectrum<T> X(rows, cols);
  Plan f, b;
  {
    const std::lock_guard<std::mutex> planner(kt::fftwPlannerLock());
    if constexpr (single) {
      auto* spectrum = reinterpret_cast<fftwf_complex*>(X.data());
      f = fftwf_plan_dft_r2c_2d(cols, rows, x.data(), spectrum, FFTW_ESTIMATE);
      b = fftwf_plan_dft_c2r_2d(cols, rows, spectrum, x.data(), FFTW_ESTIMATE);
    } else {
      auto* spectrum = reinterpret_cast<fftw_complex*>(X.data());
      f = fftw_plan_dft_r2c_2d(cols, rows, x.data(), spectrum, FFTW_ESTIMATE);
      b = fftw_plan_dft_c2r_2d(cols, rows, spectrum, x.data(), FFTW_ESTIMATE);
    }
  }
  auto run = [](Plan p) {
    if constexpr (single) fftwf_execute(p);
    else fftw_execute(p);
  };
  run(f);
  BarePair t;
  t.forward = medianSeconds(9, [&] { run(f); });
  t.backward = medianSeconds(9, [&] { run(b); });
  const std::lock_guard<std::mutex> planner(kt::fftwPlannerLock());
  if constexpr (single) {
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(b);
  } else {
    fftw_destroy_plan(f);
    fftw_destroy_plan(b);
  }
  return t;
}

void RefinementFloor(benchmark::State& state) {
  const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  const Image& y = photograph512();
  Mask observed(y.rows, y.cols, 1);
  const Image k = trueKernel();
  const Image other = strokeKernel(25, {{4, 4}, {12, 20}, {21, 8}});
  const std::vector<Image> candidates = {k, turned(k), other, turned(other)};
  const int scales = 6, K = 25;
  const double sigma = estimateNoise(y);
  const std::vector<int> sides = scaleSizesFor(K, scales);
  const bool plansKept = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    if (plansKept) {
      RealTransforms warm;
      refine(y, observed, candidates, K, scales, 6, sigma, RefinementTuning(), warm, RefinementProgress());
    } else {
      releaseKeptTransforms();
    }
    state.ResumeTiming();
    RealTransforms transforms;
    std::vector<double> scaleSeconds(scales);
    std::vector<std::atomic<long long>> products(scales);
    RefinementProgress progress;
    progress.scaleSeconds = &scaleSeconds;
    progress.productsPerScale = products.data();
    const double start = threadSeconds();
    const RefinementResult r =
        refine(y, observed, candidates, K, scales, 6, sigma, RefinementTuning(), transforms, progress);
    const double seconds = threadSeconds() - start;
    benchmark::DoNotOptimize(r.kernel.values.data());

    // The floor, scale by scale: each padded size belongs to one scale
    // (the sizes grow from scale to scale).
    std::vector<double> floorOf(scales, 0.0);
    auto scaleOfSize = [&](int rows) {
      int best = 0;
      for (int s = 0; s < scales; ++s) {
        const int H = s == scales - 1 ? y.rows : static_cast<int>(std::lround(y.rows * std::pow(std::sqrt(2.0), -(scales - 1 - s))));
        if (rows >= H) best = s;
      }
      return best;
    };
    double transformSeconds = 0.0;
    for (const RealTransforms::SizeCount& c : transforms.countsBySize()) {
      const BarePair bare = c.single ? barePair<float>(c.rows, c.cols) : barePair<double>(c.rows, c.cols);
      const double t = c.forward * bare.forward + c.inverse * bare.backward;
      floorOf[scaleOfSize(c.rows)] += t;
      transformSeconds += t;
    }
    double productSeconds = 0.0;
    for (int s = 0; s < scales; ++s) {
      const int n = sides[s] * sides[s];
      std::vector<double> A(static_cast<std::size_t>(n) * n, 0.5), w(n, 1.0), v(n);
      const double one = medianSeconds(15, [&] {
        for (int i = 0; i < 20; ++i) bareProduct(A, n, w.data(), v.data());
        benchmark::DoNotOptimize(v.data());
      }) / 20;
      const double t = one * static_cast<double>(products[s].load());
      floorOf[s] += t;
      productSeconds += t;
    }
    const double floor = transformSeconds + productSeconds;
    state.counters["seconds"] = seconds;
    state.counters["floor"] = floor;
    state.counters["transforms"] = transformSeconds;
    state.counters["products"] = productSeconds;
    state.counters["ratio"] = seconds / floor;
    for (int s = 0; s < scales; ++s)
      state.counters["ratio_s" + std::to_string(s + 1)] = scaleSeconds[s] / floorOf[s];
  }
}
BENCHMARK(RefinementFloor)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The whole path as estimateKernel runs it, with Kelvane's core between the
// stages.
void WholePath(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? tbb::this_task_arena::max_concurrency() : static_cast<int>(state.range(0));
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const Image& y = photograph512();
  const double K = 25, tries = 64, starts = 2, iterations = 6, maxSide = 512, seed = 1, verbose = 0;
  HostArray image;
  image.numeric = true;
  image.type = ElementType::double_;
  image.className = "double";
  image.dims = {512, 512};
  image.data = y.data();
  auto number = [&](const double& v) {
    HostArray a = image;
    a.dims = {1, 1};
    a.data = &v;
    return a;
  };
  HostArray empty = image;
  empty.dims = {0, 0};
  empty.data = nullptr;
  KernelEstimateRequest q;
  q.blurred = image;
  q.kernelSize = number(K);
  q.noiseSigma = empty;
  q.numTries = number(tries);
  q.numStarts = number(starts);
  q.numIterations = number(iterations);
  q.scales = empty;
  q.maxSide = number(maxSide);
  q.seed = number(seed);
  q.verbose = number(verbose);
  q.initialKernels = empty;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (validate(q).refused()) state.SkipWithError(validate(q).message.c_str());
    const KernelEstimateInput input = readKernelEstimate(q);
    const SpectrumOutcome spectrum = estimateSpectrum(input);
    const double spectrumSeconds = secondsSince(start);
    const int N = spectrum.spectrum.rows;
    kelvane::RetrievalRequest retrieval;
    retrieval.inputs = {kt::Argument::matrix(spectrum.spectrum.data(), N, N), kt::Argument::number(K),
                        kt::Argument::number(tries), kt::Argument::number(600)};
    retrieval.addOption("seed", kt::Argument::number(seed));
    retrieval.addOption("numThreads", kt::Argument::number(threads));
    kelvane::RetrievalSettings settings;
    if (kelvane::validate(retrieval, settings).refused()) state.SkipWithError("Kelvane refused");
    std::vector<double> last(settings.outputElements()), median(settings.outputElements());
    kelvane::RetrievalControl retrievalControl;
    const auto retrievalStart = Clock::now();
    kelvane::run(settings, last.data(), median.data(), retrievalControl);
    const double kelvaneSeconds = secondsSince(retrievalStart);
    const double retrievalSeconds = secondsSince(start);
    const Starts chosen = chooseStarts(input, spectrum.spectrum, median.data(), static_cast<int>(tries), q.tuning);
    KernelEstimateControl control;
    const KernelEstimate estimate = refineKernel(input, chosen, q.tuning, control);
    const auto judged = Clock::now();
    const KernelVerdict verdict = judgeEstimate(input, estimate, spectrum.spectrum, q.verdictLimits, nullptr);
    benchmark::DoNotOptimize(verdict.confidence);
    state.counters["verdict"] = secondsSince(judged);
    state.counters["seconds"] = secondsSince(start);
    state.counters["toStarts"] = retrievalSeconds;
    state.counters["spectrum"] = spectrumSeconds;
    state.counters["kelvane"] = kelvaneSeconds;
    state.counters["kelvaneShare"] = kelvaneSeconds / secondsSince(start);
    state.counters["score"] = kernelRecoveryScore(trueKernel(), estimate.kernel);
  }
}
BENCHMARK(WholePath)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void Deblur2048(benchmark::State& state) {
  const int side = 2048;
  static const std::vector<double> rgb = [&] {
    const Image k = strokeKernel(25, {{3, 20}, {8, 6}, {14, 4}, {20, 9}, {22, 18}});
    std::vector<double> v(static_cast<std::size_t>(side) * side * 3);
    std::mt19937 generator(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int c = 0; c < side; ++c)
      for (int r = 0; r < side; ++r) {
        // A checkerboard of 97 x 131 pixel tiles at 0.3 and 0.7 with a slow ripple of at most 0.2.
        // The three channels are this base times 0.6, 0.8 and 1.0, stored as consecutive
        // column-major planes, each with its own noise.
        const double base = 0.3 + 0.4 * (((r / 97) + (c / 131)) % 2) + 0.2 * std::sin(r * 0.01) * std::cos(c * 0.013);
        for (int ch = 0; ch < 3; ++ch)
          v[r + static_cast<std::size_t>(side) * c + static_cast<std::size_t>(side) * side * ch] =
              (0.6 + 0.2 * ch) * base + noise(generator);
      }
    return v;
  }();
  const Image k = trueKernel();
  const double alpha = 0.8, iterations = 10;
  DeblurRequest q;
  q.blurred.numeric = true;
  q.blurred.type = ElementType::double_;
  q.blurred.className = "double";
  q.blurred.dims = {static_cast<std::size_t>(side), static_cast<std::size_t>(side), 3};
  q.blurred.data = rgb.data();
  // Each argument starts as a copy of an earlier one and then gets its own dims and data, so the
  // order of these assignments matters. The pointers refer to locals that must live until run
  // returns.
  q.kernel = q.blurred;
  q.kernel.dims = {25, 25};
  q.kernel.data = k.data();
  q.alpha = q.blurred;
  q.alpha.dims = {1, 1};
  q.alpha.data = &alpha;
  q.numIterations = q.alpha;
  q.numIterations.data = &iterations;
  q.noiseSigma = q.blurred;
  q.noiseSigma.dims = {0, 0};
  q.noiseSigma.data = nullptr;
  q.lambda = q.noiseSigma;
  std::vector<double> sharp(rgb.size());
  for (auto _ : state) {
    // Resetting here keeps earlier allocations from setting the peak. The image takes 2048 x 2048
    // x 3 x 8 bytes, about 101 MB, so a ratio of 6 means about 604 MB.
    resetAllocationPeak();
    const auto start = Clock::now();
    DeblurControl control;
    run(q, sharp.data(), control);
    state.counters["seconds"] = secondsSince(start);
    state.counters["peakRatio"] = static_cast<double>(allocationPeak()) / (sizeof(double) * rgb.size());
  }
}
BENCHMARK(Deblur2048)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void Spectrum2048(benchmark::State& state) {
  static const Image y = [] {
    Image v(2048, 2048);
    std::mt19937 generator(4);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int c = 0; c < 2048; ++c)
      for (int r = 0; r < 2048; ++r) v(r, c) = 0.3 + 0.4 * (((r / 97) + (c / 131)) % 2) + noise(generator);
    return v;
  }();
  Mask observed(2048, 2048, 1);
  for (auto _ : state) {
    const auto start = Clock::now();
    // Created inside the timed part, so whatever the transforms need to set up counts towards the
    // figure. The 0.01 passed below equals the standard deviation of the noise in the image.
    RealTransforms transforms;
    const Image P = estimateSpectrum(y, observed, 25, 64, 0.01, transforms);
    benchmark::DoNotOptimize(P.values.data());
    state.counters["seconds"] = secondsSince(start);
  }
}
BENCHMARK(Spectrum2048)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
