#include "runRetrievalTry.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#define KELVANE_HAVE_DLSYM 1
#endif

#include "circularShift2D.h"
#include "constrainObject.h"
#include "iterationPasses.h"
#include "robustMedianKernel.h"

// The iteration passes are fused: the inverse transform's scaling, the
// largest inside and outside values, the update rule and the move to the next
// estimate happen in one pass over the N x N elements, and the kernel
// constraint, noise threshold, centring and window cut are evaluated only at
// the W x W elements of the window.  Every element gets exactly the operations
// that the separate passes would give it, so the results do not change.
// The estimate lives in the real parts of forwardInput, whose imaginary parts
// stay 0 (an out-of-place complex transform leaves its input untouched).

namespace {

constexpr double pi = 3.141592653589793;

std::size_t checkedProduct(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) throw std::bad_alloc();
  return a * b;
}

// A complex transform buffer from fftw_malloc, released with fftw_free.
class TransformBuffer {
 public:
  explicit TransformBuffer(std::size_t count) {
    const std::size_t bytes = checkedProduct(std::max<std::size_t>(count, 1), sizeof(fftw_complex));
    data_ = static_cast<fftw_complex*>(fftw_malloc(bytes));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  TransformBuffer(const TransformBuffer&) = delete;
  TransformBuffer& operator=(const TransformBuffer&) = delete;
  ~TransformBuffer() { release(); }

  void release() {
    if (data_ != nullptr) fftw_free(data_);
    data_ = nullptr;
  }
  fftw_complex* get() const { return data_; }

 private:
  fftw_complex* data_ = nullptr;
};

// A host that uses FFTW itself may have told the planner to make threaded
// plans: Octave does, with one thread per core (its fftw ("threads")).  A try
// runs on one thread beside the other tries, so while it plans, the planner
// makes single-threaded plans, and the host's setting is then restored.  The
// setting belongs to FFTW's threads library, which the module does not link;
// when the host has not loaded it, there is nothing to change.
class SingleThreadedPlanning {
 public:
  SingleThreadedPlanning() {
#if KELVANE_HAVE_DLSYM
    using SetThreads = void (*)(int);
    using GetThreads = int (*)();
    const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "fftw_plan_with_nthreads"));
    const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "fftw_planner_nthreads"));
    if (set != nullptr && get != nullptr) {
      previous_ = get();
      if (previous_ != 1) {
        set(1);
        restore_ = set;
      }
    }
#endif
  }
  SingleThreadedPlanning(const SingleThreadedPlanning&) = delete;
  SingleThreadedPlanning& operator=(const SingleThreadedPlanning&) = delete;
  ~SingleThreadedPlanning() {
    if (restore_ != nullptr) restore_(previous_);
  }

 private:
  void (*restore_)(int) = nullptr;
  int previous_ = 1;
};

// The try's two plans.  The planner is not thread-safe, so creation and
// destruction happen under the call's PlannerLock; execution does not.
class TransformPlans {
 public:
  TransformPlans(PlannerLock* lock, int N, const TransformBuffer& forwardInput,
                 const TransformBuffer& forwardOutput, const TransformBuffer& backwardInput,
                 const TransformBuffer& backwardOutput)
      : lock_(lock) {
    {
      PlannerLock::scoped_lock hold(*lock_);
      const SingleThreadedPlanning singleThreaded;
      forward_ = fftw_plan_dft_2d(N, N, forwardInput.get(), forwardOutput.get(), FFTW_FORWARD,
                                  FFTW_ESTIMATE);
      backward_ = fftw_plan_dft_2d(N, N, backwardInput.get(), backwardOutput.get(),
                                   FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    if (forward_ == nullptr || backward_ == nullptr) {
      destroy();
      throw std::runtime_error("the FFT plans of a try could not be created");
    }
  }
  TransformPlans(const TransformPlans&) = delete;
  TransformPlans& operator=(const TransformPlans&) = delete;
  ~TransformPlans() { destroy(); }

  void destroy() {
    if (forward_ == nullptr && backward_ == nullptr) return;
    PlannerLock::scoped_lock hold(*lock_);
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (backward_ != nullptr) fftw_destroy_plan(backward_);
    forward_ = nullptr;
    backward_ = nullptr;
  }
  fftw_plan forward() const { return forward_; }
  fftw_plan backward() const { return backward_; }

 private:
  PlannerLock* lock_;
  fftw_plan forward_ = nullptr;
  fftw_plan backward_ = nullptr;
};

// The rule and its parameter in iteration j.
struct IterationRule {
  RetrievalMode rule;
  double beta;
};

IterationRule iterationRule(RetrievalMode mode, const RetrievalOptions& o, int j) {
  switch (mode) {
    case modeER:
      return {modeER, o.betaER};
    case modeHIO:
      return {modeHIO, o.betaHIO};
    case modeHIOER: {
      const std::int64_t period = static_cast<std::int64_t>(o.numIterationsHIO) + o.numIterationsER;
      return static_cast<std::int64_t>(j) % period < o.numIterationsHIO
                 ? IterationRule{modeHIO, o.betaHIO}
                 : IterationRule{modeER, o.betaER};
    }
    case modeHPR:
      return {modeHPR, o.betaHPR};
    case modeRAAR:
    default: {
      const double x = static_cast<double>(j) / 7.0;
      return {modeRAAR, o.betaRAAR + (1.0 - o.betaRAAR) * (1.0 - std::exp(-(x * (x * x))))};
    }
  }
}

}  // namespace

void runRetrievalTry(double* lastKernel, RetrievalMode mode, const RetrievalOptions* options,
                     int K, int N, const double* spectrum, double* medianKernel,
                     PlannerLock* lock, std::uint32_t phaseSeed, RetrievalControl* control) {
  const RetrievalOptions& o = *options;

  // Sizes.  The tuning values are read from the record as they are used; no
  // try writes it.
  const int W = K + 2;
  const int kernelHalf = static_cast<int>(std::floor(K * 0.5) + 1.0);
  const int spectrumHalf = static_cast<int>(std::floor(N * 0.5) + 1.0);
  const int centreShift = N - N / 2;
  const int windowOrigin = spectrumHalf - kernelHalf;
  const int R = static_cast<int>(std::min<std::int64_t>(
      static_cast<std::int64_t>(o.numIterations) - 100, o.numRecentKernels));

  const std::size_t side = static_cast<std::size_t>(N > 0 ? N : 0);
  const std::size_t count = checkedProduct(side, side);
  const std::size_t windowSide = static_cast<std::size_t>(W > 0 ? W : 0);
  const std::size_t area = windowSide * windowSide;

  // Workspace, acquired once for the whole try.  Sizes that cannot exist are
  // refused before anything is acquired.
  checkedProduct(count, sizeof(fftw_complex));
  std::unique_ptr<unsigned char[]> support(new unsigned char[count]);
  std::unique_ptr<double[]> magnitude(new double[count]);
  std::unique_ptr<std::size_t[]> windowIndex(new std::size_t[area]);
  std::unique_ptr<double[]> medianScratch(new double[robustMedianScratchSize(R)]);
  std::unique_ptr<double[]> ring(new double[checkedProduct(static_cast<std::size_t>(R), area)]);
  TransformBuffer backwardInput(count);
  TransformBuffer forwardOutput(count);
  TransformBuffer backwardOutput(count);
  TransformBuffer forwardInput(count);

  // Support: the given mask, or the square of cyclic offsets up to kernelHalf
  // around element (0, 0).
  if (o.supportMask != nullptr) {
    std::copy(o.supportMask, o.supportMask + count, support.get());
  } else {
    for (int a = 0; a < N; ++a) {
      const bool rowInside = !(kernelHalf < a && a < N - kernelHalf);
      for (int b = 0; b < N; ++b) {
        const bool colInside = !(kernelHalf < b && b < N - kernelHalf);
        support[static_cast<std::size_t>(a) * side + b] = (rowInside && colInside) ? 1 : 0;
      }
    }
  }
  // Window element (a, b), column-major, is element (windowOrigin + a,
  // windowOrigin + b) of the centred kernel image, which centring brought
  // there from row and column windowOrigin + a - centreShift (cyclically).
  for (int b = 0; b < W; ++b) {
    for (int a = 0; a < W; ++a) {
      const std::int64_t row = ((static_cast<std::int64_t>(windowOrigin) + a - centreShift) % N + N) % N;
      const std::int64_t col = ((static_cast<std::int64_t>(windowOrigin) + b - centreShift) % N + N) % N;
      windowIndex[static_cast<std::size_t>(a) + static_cast<std::size_t>(b) * windowSide] =
          static_cast<std::size_t>(row) * side + static_cast<std::size_t>(col);
    }
  }

  // Plans are chosen by FFTW's estimate, not by timing, so that the same
  // call gives the same results in every session, whatever the load.
  TransformPlans plans(lock, N, forwardInput, forwardOutput, backwardInput, backwardOutput);

  // Magnitude: transposed from the host's column-major spectrum, then centred.
  for (std::size_t a = 0; a < side; ++a) {
    for (std::size_t b = 0; b < side; ++b) magnitude[a * side + b] = std::sqrt(spectrum[b * side + a]);
  }
  circularShift2D(magnitude.get(), magnitude.get(), N, N, centreShift, centreShift);

  // Starting phases, one draw per frequency in index order, then the first
  // estimate; an initial guess replaces it but the draws are made anyway.
  std::mt19937 generator(phaseSeed);
  fftw_complex* start = backwardInput.get();
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t r = static_cast<std::uint32_t>(generator()) >> 17;  // 0 .. 32767
    const double phi = r / 32767.0 * 2.0 * pi - pi;
    start[k][0] = std::cos(phi) * magnitude[k];
    start[k][1] = magnitude[k] * std::sin(phi);
  }
  fftw_execute(plans.backward());
  const double countAsDouble = static_cast<double>(count);
  fftw_complex* estimate = forwardInput.get();
  for (std::size_t k = 0; k < count; ++k) {
    estimate[k][0] = backwardOutput.get()[k][0] / countAsDouble;
    estimate[k][1] = 0.0;
  }
  if (o.initialGuess != nullptr) {
    for (std::size_t k = 0; k < count; ++k) estimate[k][0] = o.initialGuess[k];
  }

  // The iterations.  Only the estimate carries over from one to the next.
  const ProjectionScale scale = projectionScale(count);
  for (int j = 0; j < o.numIterations; ++j) {
    if (control != nullptr && control->stopRequested()) return;
    fftw_execute(plans.forward());

    const double alpha = j < 50 ? o.alphaRA1 : o.alphaRA2;
    relaxModulus(forwardOutput.get(), backwardInput.get(), magnitude.get(), alpha, count);
    if (o.givenMask != nullptr) {
      imposeGivenPhases(backwardInput.get(), magnitude.get(), o.givenMask, o.givenCos,
                        o.givenSin, count);
    }

    fftw_execute(plans.backward());

    const IterationRule rule = iterationRule(mode, o, j);
    const ProjectionMaxima maxima = projectAndUpdate(backwardOutput.get(), support.get(), estimate,
                                                     count, scale, rule.rule, rule.beta);
    const double threshold = faintThreshold(1.5, maxima.largestOutside, maxima.largestInside);
    cutKernelWindow(ring.get() + static_cast<std::size_t>(j % R) * area, backwardOutput.get(),
                    support.get(), windowIndex.get(), area, scale, threshold, o.noiseThreshold);
    if (control != nullptr) control->iterationsDone.fetch_add(1, std::memory_order_relaxed);
  }

  // Only the last iteration's window is visible to the caller, so the slice
  // is written once, from the ring slot that holds it.
  if (o.numIterations > 0) {
    const double* last = ring.get() + static_cast<std::size_t>((o.numIterations - 1) % R) * area;
    std::copy(last, last + area, lastKernel);
  }

  if (o.kernelAveraging != 2) {
    robustMedianKernel(ring.get(), R, W, o.kernelAveraging, medianKernel, medianScratch.get());
  }

  // Release: the ring, the plans under the lock, the transform buffers; the
  // rest of the workspace goes as the try returns.
  ring.reset();
  plans.destroy();
  forwardInput.release();
  backwardOutput.release();
  forwardOutput.release();
  backwardInput.release();
  if (control != nullptr) control->triesFinished.fetch_add(1, std::memory_order_relaxed);
}
