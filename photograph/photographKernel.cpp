// photographKernel: the module behind estimateKernel.m, the two stages of
// the photograph path's core around the retrieval (KernelEstimate.h).
//
//   [P, noiseSigma] = photographKernel('spectrum', blurred, kernelSize, <options>)
//   [kernel, starts, startScores, energies, scaleSizes, chosen] =
//       photographKernel('refine', blurred, kernelSize, <options>, P, medianKernels)
//
// <options>: noiseSigma, numTries, numStarts, numIterations, scales,
// maxSide, seed, verbose, initialKernels, as estimateKernel.m holds them.
// This file only reads the arguments into the core's request, maps its
// refusals to errors, and runs the stages on worker threads while this
// thread watches for interrupts and prints the progress lines.
#include <cstdio>
#include <cstring>
#include <vector>

#include "KernelEstimate.h"
#include "hostOutput.h"
#include "mex.h"
#include "moduleLifetime.h"
#include "photographEntry.h"
#include "refinement.h"
#include "watchedWork.h"

namespace {

// Positions in prhs. The two END entries double as the argument counts: 12 for 'spectrum', 14 for
// 'refine'. IN_SPECTRUM is set back to IN_SPECTRUM_END so that the extra arguments follow
// directly; a new option belongs before IN_SPECTRUM_END, and the callers' order has to change with
// it.
enum {
  IN_STAGE, IN_BLURRED, IN_KERNEL_SIZE, IN_NOISE_SIGMA, IN_NUM_TRIES, IN_NUM_STARTS, IN_NUM_ITERATIONS,
  IN_SCALES, IN_MAX_SIDE, IN_SEED, IN_VERBOSE, IN_INITIAL_KERNELS, IN_SPECTRUM_END,
  IN_SPECTRUM = IN_SPECTRUM_END, IN_MEDIAN_KERNELS, IN_REFINE_END
};
// Positions in plhs for 'refine'; an output was asked for when nlhs is greater than its position.
enum { OUT_KERNEL, OUT_STARTS, OUT_START_SCORES, OUT_ENERGIES, OUT_SCALE_SIZES, OUT_CHOSEN, OUT_REFINE_END };

const char* const msgUsage = "photographKernel('spectrum' | 'refine', blurred, kernelSize, options...)";

// Reads up to IN_INITIAL_KERNELS without looking at the count, so the caller must have checked
// nrhs first. The values are not judged here but by validate(), and tuning is not among the
// arguments.
photograph::KernelEstimateRequest readRequest(const mxArray* prhs[]) {
  photograph::KernelEstimateRequest q;
  q.blurred = readHostArray(prhs[IN_BLURRED]);
  q.kernelSize = readHostArray(prhs[IN_KERNEL_SIZE]);
  q.noiseSigma = readHostArray(prhs[IN_NOISE_SIGMA]);
  q.numTries = readHostArray(prhs[IN_NUM_TRIES]);
  q.numStarts = readHostArray(prhs[IN_NUM_STARTS]);
  q.numIterations = readHostArray(prhs[IN_NUM_ITERATIONS]);
  q.scales = readHostArray(prhs[IN_SCALES]);
  q.maxSide = readHostArray(prhs[IN_MAX_SIDE]);
  q.seed = readHostArray(prhs[IN_SEED]);
  q.verbose = readHostArray(prhs[IN_VERBOSE]);
  q.initialKernels = readHostArray(prhs[IN_INITIAL_KERNELS]);
  return q;
}

// One block copy is enough because both sides hold column-major doubles. It creates a host array,
// so it belongs on the host's thread, not in a stage running on the workers.
mxArray* matrixOf(const photograph::Image& a) {
  mxArray* m = mxCreateDoubleMatrix(a.rows, a.cols, mxREAL);
  std::memcpy(mxGetPr(m), a.data(), a.size() * sizeof(double));
  return m;
}

// Runs stage() on the worker threads; interrupted or failed calls end in
// the host's error.
template <typename Stage>
void runStage(photograph::KernelEstimateControl& control, Stage stage, const std::vector<int>& rows,
              const std::vector<int>& cols, const std::vector<int>& sides, bool verbose) {
  modulePartitioner();
  // Counts the lines already printed, so report can be called at any moment and catches up on
  // however many scales have finished since.
  int reported = 0;
  auto report = [&] {
    // The acquire load goes with the release increment that refine() makes after storing a scale's
    // seconds, so the seconds of the scales counted here can be read.
    const int done = control.scalesDone.load(std::memory_order_acquire);
    // With verbose false the loop body never runs, which is what lets the spectrum stage pass
    // empty rows, cols and sides.
    for (; verbose && reported < done; ++reported) {
      mexPrintf("estimateKernel: scale %d of %d (kernel %d, image %d x %d), %.2f s\n", reported + 1,
                static_cast<int>(sides.size()), sides[reported], rows[reported], cols[reported],
                control.scaleSeconds[reported]);
      flushHostOutput();
    }
  };
  bool interrupted = false;
  const char* failure = failureOf(
      [&] {
        interrupted = runWatched(workerThreads(0), control.stop,
                                 [&] {
                                   // Stopped is swallowed inside the work so that an interrupt
                                   // does not count as a failure; it is told apart by runWatched's
                                   // result instead.
                                   try {
                                     stage();
                                   } catch (const photograph::Stopped&) {
                                   }
                                 },
                                 report);
      },
      "out of memory: the kernel estimate could not allocate its workspace", "the kernel estimate failed");
  // Errors are raised only here, once the work has ended and its exceptions have been turned into
  // text. A failure takes precedence over an interrupt.
  if (failure != nullptr) refuse("estimateKernel:failed", failure);
  if (interrupted) refuse("estimateKernel:interrupted", "interrupted");
  // Prints the scales that finished after the last call from the watching loop.
  report();
}

}  // namespace

// Checks the arguments, reads the photograph, then runs one stage. 'spectrum' returns early with
// the spectrum and the noise level; 'refine' takes that spectrum back together with the median
// kernels and returns the kernel and its diagnostics.
extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  char stage[16] = {0};
  // The count is tested before prhs[IN_STAGE] is touched. mxGetString reports text that does not
  // fit the 16 bytes, so an overlong stage name ends in the usage error too.
  if (nrhs < IN_SPECTRUM_END || !mxIsChar(prhs[IN_STAGE]) || mxGetString(prhs[IN_STAGE], stage, sizeof stage) != 0)
    refuse("estimateKernel:inputs", msgUsage);
  const bool refining = std::strcmp(stage, "refine") == 0;
  if (!refining && std::strcmp(stage, "spectrum") != 0) refuse("estimateKernel:inputs", msgUsage);
  if (refining && nrhs < IN_REFINE_END) refuse("estimateKernel:inputs", msgUsage);
  const photograph::KernelEstimateRequest request = readRequest(prhs);
  refuseIf(photograph::validate(request));
  photograph::HostArray P, windows;
  // The two extra arguments exist only for 'refine', and they are checked against a request that
  // has already passed validate().
  if (refining) {
    P = readHostArray(prhs[IN_SPECTRUM]);
    windows = readHostArray(prhs[IN_MEDIAN_KERNELS]);
    refuseIf(photograph::validateRetrieval(request, P, windows));
  }

  // ---- do the job --------------------------------------------------------
  photograph::KernelEstimateInput input;
  const char* failure = failureOf([&] { input = photograph::readKernelEstimate(request); },
                                  "out of memory: the image could not be read", "the image could not be read");
  if (failure != nullptr) refuse("estimateKernel:failed", failure);
  photograph::KernelEstimateControl control;
  if (!refining) {
    photograph::Image spectrum;
    // With initial kernels given there is nothing to retrieve: the spectrum stays empty and a 0 x
    // 0 matrix goes out, which the 'refine' call accepts through its P.empty() test.
    if (input.settings.initialKernels.empty()) {
      int N = 0;
      runStage(control, [&] { spectrum = photograph::estimateSpectrum(input, N); }, {}, {}, {}, false);
    }
    plhs[0] = spectrum.size() == 0 ? mxCreateDoubleMatrix(0, 0, mxREAL) : matrixOf(spectrum);
    if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(input.settings.noiseSigma);
    return;
  }
  std::vector<int> rows, cols, sides;
  // Worked out before the stage starts, because the progress lines need the sizes while the scales
  // are still running.
  photograph::refinementScales(input, rows, cols, sides);
  photograph::KernelEstimate estimate;
  photograph::Image spectrum;
  if (!P.empty()) {
    spectrum = photograph::Image(static_cast<int>(P.dim(0)), static_cast<int>(P.dim(1)));
    // value(i) yields a double, so P is converted element by element rather than copied as a
    // block.
    for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum.values[i] = P.value(i);
  }
  const bool retrieved = input.settings.initialKernels.empty();
  // Points into the host's own array without a copy or conversion, so the data must be doubles and
  // stay in place until runStage returns. With initial kernels given, windows is ignored and the
  // count is 0.
  const double* medianKernels = retrieved ? static_cast<const double*>(windows.data) : nullptr;
  const int numWindows = retrieved ? static_cast<int>(windows.dim(2)) : 0;
  runStage(control,
           [&] {
             estimate = photograph::refineKernel(input, spectrum, medianKernels, numWindows, request.tuning, control);
           },
           rows, cols, sides, input.settings.verbose);

  // ---- hand the results back ------------------------------------------------
  const int K = input.settings.K;
  // Set without a test of nlhs: the host allows one output even when none is assigned.
  plhs[OUT_KERNEL] = matrixOf(estimate.kernel);
  if (nlhs > OUT_STARTS) {
    const mwSize dims[3] = {static_cast<mwSize>(K), static_cast<mwSize>(K), estimate.starts.size()};
    plhs[OUT_STARTS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    double* out = mxGetPr(plhs[OUT_STARTS]);
    // std::copy returns the end of what it wrote, so each start lands right behind the one before,
    // as the pages of a K x K x count array.
    for (const photograph::Image& k : estimate.starts) out = std::copy(k.values.begin(), k.values.end(), out);
  }
  if (nlhs > OUT_START_SCORES) {
    plhs[OUT_START_SCORES] = mxCreateDoubleMatrix(estimate.startScores.size(), 1, mxREAL);
    std::copy(estimate.startScores.begin(), estimate.startScores.end(), mxGetPr(plhs[OUT_START_SCORES]));
  }
  if (nlhs > OUT_ENERGIES) {
    // One row per scale and one column per start, the column-major order in which refine() lays
    // out its energies.
    plhs[OUT_ENERGIES] = mxCreateDoubleMatrix(estimate.scaleSizes.size(), estimate.starts.size(), mxREAL);
    std::copy(estimate.energies.begin(), estimate.energies.end(), mxGetPr(plhs[OUT_ENERGIES]));
  }
  if (nlhs > OUT_SCALE_SIZES) {
    plhs[OUT_SCALE_SIZES] = mxCreateDoubleMatrix(1, estimate.scaleSizes.size(), mxREAL);
    std::copy(estimate.scaleSizes.begin(), estimate.scaleSizes.end(), mxGetPr(plhs[OUT_SCALE_SIZES]));
  }
  // Counted from 1 for the host: chosen 0 goes out as 1.
  if (nlhs > OUT_CHOSEN) plhs[OUT_CHOSEN] = mxCreateDoubleScalar(estimate.chosen + 1);
}
