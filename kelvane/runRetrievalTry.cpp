#include "runRetrievalTry.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <random>

#include "objectConstraint.h"
#include "iterationPasses.h"
#include "retrievalPlans.h"
#include "robustMedianKernel.h"

// The estimate is real, so the iteration transforms only half its spectrum:
// forward into the half spectrum of the stored frequencies, the modulus step
// there in place, backward into the real projection (FFTW's real transforms,
// or pairs of real columns as complex ones).  The
// passes are fused: the largest inside and outside values, the update rule
// and the move to the next estimate happen in one pass over the N x N
// samples, and the kernel constraint, noise threshold, centring and window
// cut are evaluated only at the W x W elements of the window.

namespace kelvane {

namespace {

constexpr double pi = 3.141592653589793;

std::size_t checkedProduct(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) throw std::bad_alloc();
  return a * b;
}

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

std::size_t TryWorkspace::bytesFor(const RetrievalCallData& call) {
  const std::size_t ringSlots = static_cast<std::size_t>(call.R > 0 ? call.R : 0);
  return 2 * call.count * sizeof(double) + call.halfCount * sizeof(fftw_complex) +
         (ringSlots * call.area + robustMedianScratchSize(call.R)) * sizeof(double);
}

// The transforms of a try (transformFormFor): FFTW's real 2-D plans, or,
// where FFTW's estimated real plans run the rows with scalar codelets or one
// at a time (and at 64 and 128 make two to three times the operations of
// the same transforms done row by row and then column by column), real
// transforms built from complex ones, which FFTW's estimate vectorises
// across columns and rows.  Paired columns (even N from 16 to 126): real
// columns 2j and 2j + 1 of the estimate as one complex column (the
// estimate's own memory, N x N/2 complex values), the N/2 complex columns
// transformed into the projection's array, split into the real columns'
// transforms at rows 0 .. N/2 (splitColumnPairs), and those rows
// transformed.  Half rows (N = 128 and 256): each real row as N/2 complex
// values, their transforms into the projection's array, turned into the
// real rows' (realRowsFromHalves), and the N/2 + 1 stored columns
// transformed.  The backward transforms retrace the same steps.  The plans
// (retrievalPlans.h) run on this workspace's arrays, laid out and aligned
// as those they were made on.
TryWorkspace::TryWorkspace(const RetrievalCallData& call)
    : N_(call.N),
      form_(call.transformForm),
      twiddleReal_(call.rowTwiddleReal.data()),
      twiddleImag_(call.rowTwiddleImag.data()),
      estimate_(checkedProduct(call.count, sizeof(double))),
      spectrum_(checkedProduct(call.halfCount, sizeof(fftw_complex))),
      projection_(checkedProduct(call.count, sizeof(double))),
      ring_(checkedProduct(static_cast<std::size_t>(call.R > 0 ? call.R : 0), call.area)),
      medianScratch_(robustMedianScratchSize(call.R)),
      plans_(retrievalPlansFor(call, PlanningArrays{estimate(), spectrum(), projection()})) {}

void TryWorkspace::transformForward() {
  const std::size_t side = static_cast<std::size_t>(N_);
  fftw_complex* const projectionValues = reinterpret_cast<fftw_complex*>(projection());
  switch (form_) {
    case TransformForm::pairedColumns:
    case TransformForm::halfRows:
      fftw_execute_dft(plans_->firstForward, reinterpret_cast<fftw_complex*>(estimate()),
                       projectionValues);
      if (form_ == TransformForm::pairedColumns)
        splitColumnPairs(projectionValues, spectrum(), side);
      else
        realRowsFromHalves(projectionValues, spectrum(), side, twiddleReal_, twiddleImag_);
      fftw_execute_dft(plans_->secondForward, spectrum(), spectrum());
      return;
    case TransformForm::realPlans:
    default:
      fftw_execute_dft_r2c(plans_->firstForward, estimate(), spectrum());
      return;
  }
}

void TryWorkspace::transformBackward() {
  const std::size_t side = static_cast<std::size_t>(N_);
  fftw_complex* const projectionValues = reinterpret_cast<fftw_complex*>(projection());
  switch (form_) {
    case TransformForm::pairedColumns:
    case TransformForm::halfRows:
      fftw_execute_dft(plans_->firstBackward, spectrum(), spectrum());
      if (form_ == TransformForm::pairedColumns)
        mergeColumnPairs(spectrum(), projectionValues, side);
      else
        halvesFromRealRows(spectrum(), projectionValues, side, twiddleReal_, twiddleImag_);
      fftw_execute_dft(plans_->secondBackward, projectionValues, projectionValues);
      return;
    case TransformForm::realPlans:
    default:
      fftw_execute_dft_c2r(plans_->firstBackward, spectrum(), projection());
      return;
  }
}

void runRetrievalTry(const TryProblem& problem) {
  TryWorkspace workspace(*problem.call);
  runRetrievalTry(problem, workspace);
}

void runRetrievalTry(const TryProblem& problem, TryWorkspace& w) {
  const RetrievalCallData& call = *problem.call;
  const RetrievalOptions& o = *call.options;
  RetrievalControl* const control = problem.control;
  const std::size_t count = call.count;
  const std::size_t side = static_cast<std::size_t>(call.N);
  double* const estimate = w.estimate();
  fftw_complex* const spectrum = w.spectrum();
  double* const projection = w.projection();
  const double scale = 1.0 / static_cast<double>(count);

  if (o.initialGuess != nullptr) {
    std::copy(o.initialGuess, o.initialGuess + count, estimate);
  } else {
    // Starting phases, one draw per frequency in index order (kept in the
    // estimate's array until used), then the first estimate: the real part
    // of the inverse transform of M (cos, sin)(phase), from the Hermitian
    // mean of that spectrum.
    std::mt19937 generator(problem.phaseSeed);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t r = static_cast<std::uint32_t>(generator()) >> 17;  // 0 .. 32767
      estimate[k] = r / 32767.0 * 2.0 * pi - pi;
    }
    for (std::size_t h = 0; h < call.halfCount; ++h) {
      std::size_t u, v;
      call.storedFrequency(h, u, v);
      const double phi = estimate[u * side + v];
      const double mirroredPhi = estimate[((side - u) % side) * side + (side - v) % side];
      const double m = call.magnitude[h];
      const double mirrored = call.mirroredMagnitude[h];
      spectrum[h][0] = (std::cos(phi) * m + std::cos(mirroredPhi) * mirrored) * 0.5 * scale;
      spectrum[h][1] = (m * std::sin(phi) - mirrored * std::sin(mirroredPhi)) * 0.5 * scale;
    }
    w.transformBackward();
    std::copy(projection, projection + count, estimate);
  }

  // The iterations.  Only the estimate carries over from one to the next.
  const ModulusTables tables = call.modulusTables();
  const unsigned char* support = call.support.data();
  const std::size_t area = call.area;
  double* const ring = w.ring();
  for (int j = 0; j < o.numIterations; ++j) {
    if (control != nullptr && control->stopRequested()) return;
    w.transformForward();
    relaxModulus(spectrum, call.halfCount, tables, j < 50 ? o.alphaRA1 : o.alphaRA2);
    w.transformBackward();

    const IterationRule rule = iterationRule(call.mode, o, j);
    const ProjectionMaxima maxima =
        projectAndUpdate(projection, support, estimate, count, rule.rule, rule.beta);
    const double threshold = faintThreshold(1.5, maxima.largestOutside, maxima.largestInside);
    cutKernelWindow(ring + static_cast<std::size_t>(j % call.R) * area, projection, support,
                    call.windowIndex.data(), area, threshold, o.noiseThreshold);
    if (control != nullptr) control->iterationsDone.fetch_add(1, std::memory_order_relaxed);
  }

  // Only the last iteration's window is visible to the caller, so the slice
  // is written once, from the ring slot that holds it.
  if (o.numIterations > 0) {
    const double* last = ring + static_cast<std::size_t>((o.numIterations - 1) % call.R) * area;
    std::copy(last, last + area, problem.lastKernel);
  }
  // Skipped by the routine itself when kernelAveraging is 2 (hpr, raar).
  robustMedianKernel(ring, call.R, call.W, o.kernelAveraging, problem.medianKernel,
                     w.medianScratch());
  if (control != nullptr) control->triesFinished.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kelvane
