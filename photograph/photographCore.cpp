// photographCore: the module behind estimateKernel.m and deblurImage.m, the
// stages of the photograph path's core (KernelEstimate.h, Deblur.h).
//
//   [P, noiseSigma, pointKernel] = photographCore('spectrum', blurred, kernelSize, <options>)
//   [starts, startScores] = photographCore('starts', blurred, kernelSize, <options>, P, medianKernels)
//   [kernel, candidates, energies, scaleSizes, chosen, window] =
//       photographCore('refine', blurred, kernelSize, <options>, starts)
//   sharp = photographCore('deblur', blurred, kernel, noiseSigma, lambda, alpha, numIterations, clip, verbose)
//
// <options>: noiseSigma, numTries, numStarts, numIterations, scales,
// maxSide, seed, verbose, initialKernels, region, as estimateKernel.m holds them
// ('refine' with empty starts refines the initialKernels); the deblur
// options as deblurImage.m holds them (noiseSigma and lambda empty: not
// given).  This file only reads the arguments into the core's requests,
// maps their refusals to errors, and runs the stages on worker threads while
// this thread watches for interrupts and prints the progress lines.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Deblur.h"
#include "KernelEstimate.h"
#include "hostOutput.h"
#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "refinement.h"
#include "watchedWork.h"

namespace {

// A host array read into the core's HostArray record as it is (no rule
// applied), and the core's refusals through the host's error call.

photograph::HostArray readHostArray(const mxArray* a) {
  using photograph::ElementType;
  // The record borrows the array's storage: data is a pointer into the mxArray, not a copy, so the
  // record is good only while the host's array lives.
  photograph::HostArray h;
  const mwSize n = mxGetNumberOfDimensions(a);
  const mwSize* dims = mxGetDimensions(a);
  for (mwSize i = 0; i < n; ++i) h.dims.push_back(static_cast<std::size_t>(dims[i]));
  h.numeric = mxIsNumeric(a);
  h.real = !mxIsComplex(a);
  h.sparse = mxIsSparse(a);
  // Five classes get an element type. The others set only a name, so a refusal can still say what
  // was passed, and their type stays at the record's default.
  switch (mxGetClassID(a)) {
    case mxUINT8_CLASS: h.type = ElementType::uint8; h.className = "uint8"; break;
    case mxUINT16_CLASS: h.type = ElementType::uint16; h.className = "uint16"; break;
    case mxSINGLE_CLASS: h.type = ElementType::single; h.className = "single"; break;
    case mxDOUBLE_CLASS: h.type = ElementType::double_; h.className = "double"; break;
    case mxLOGICAL_CLASS: h.type = ElementType::logical; h.className = "logical"; break;
    case mxINT8_CLASS: h.className = "int8"; break;
    case mxINT16_CLASS: h.className = "int16"; break;
    case mxINT32_CLASS: h.className = "int32"; break;
    case mxINT64_CLASS: h.className = "int64"; break;
    case mxUINT32_CLASS: h.className = "uint32"; break;
    case mxUINT64_CLASS: h.className = "uint64"; break;
    case mxCHAR_CLASS: h.className = "char"; break;
    case mxCELL_CLASS: h.className = "cell"; break;
    case mxSTRUCT_CLASS: h.className = "struct"; break;
    default: h.className = "unknown"; break;
  }
  // A sparse array's storage holds its non-zeros only: the values are not
  // offered (the hosts hand over full arrays).
  if (h.type != ElementType::other && !h.sparse && !mxIsEmpty(a)) h.data = mxGetData(a);
  return h;
}

// Callers go straight on to use the request after this, so they count on refuse not returning.
void refuseIf(const kt::Refusal& r) {
  if (r.refused()) refuse(r.identifier.c_str(), r.message.c_str());
}


// Argument positions, where each END doubles as the exact count for a stage. IN_OPTIONS_END is 13:
// 'spectrum' takes 13 arguments with the stage name. The other two stages both reuse index 13 for
// their first extra argument, so IN_SPECTRUM equals IN_STARTS; 'starts' ends at 15 and 'refine' at
// 14. A new option must go before IN_OPTIONS_END to keep these in step.
enum {
  IN_STAGE, IN_BLURRED, IN_KERNEL_SIZE, IN_NOISE_SIGMA, IN_NUM_TRIES, IN_NUM_STARTS, IN_NUM_ITERATIONS,
  IN_SCALES, IN_MAX_SIDE, IN_SEED, IN_VERBOSE, IN_INITIAL_KERNELS, IN_REGION, IN_OPTIONS_END,
  IN_SPECTRUM = IN_OPTIONS_END, IN_MEDIAN_KERNELS, IN_STARTS_END,
  IN_STARTS = IN_OPTIONS_END, IN_REFINE_END
};
// Output positions of 'refine' alone; the other stages index plhs by number.
enum { OUT_KERNEL, OUT_CANDIDATES, OUT_ENERGIES, OUT_SCALE_SIZES, OUT_CHOSEN, OUT_WINDOW };

const char* const msgUsage = "photographCore('spectrum' | 'starts' | 'refine' | 'deblur', blurred, ...)";

// K x K x S doubles from kernels.
mxArray* stackOf(const std::vector<photograph::Image>& kernels, int K) {
  // Each kernel must be K x K, because out simply runs on from one kernel to the next with no size
  // check. Two 5 x 5 kernels fill elements 0 to 24 and 25 to 49, which are pages 1 and 2 of the
  // host's array. No kernels give K x K x 0.
  const mwSize dims[3] = {static_cast<mwSize>(K), static_cast<mwSize>(K), static_cast<mwSize>(kernels.size())};
  mxArray* a = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  double* out = mxGetPr(a);
  for (const photograph::Image& k : kernels) out = std::copy(k.values.begin(), k.values.end(), out);
  return a;
}

mxArray* columnOf(const std::vector<double>& v) {
  mxArray* a = mxCreateDoubleMatrix(v.size(), 1, mxREAL);
  std::copy(v.begin(), v.end(), mxGetPr(a));
  return a;
}

// Indexes prhs up to IN_REGION without looking at nrhs, so the argument count must be checked
// first. No argument sets request.tuning, which keeps the values it was constructed with.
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
  q.region = readHostArray(prhs[IN_REGION]);
  return q;
}

// One memcpy is enough because Grid<double> and the host's matrix are both column-major doubles.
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
  int reported = 0;
  auto report = [&] {
    // The acquire load makes a scale's seconds readable here, provided the worker writes them
    // before it raises scalesDone.
    const int done = control.scalesDone.load(std::memory_order_acquire);
    // Prints the scales finished since the last call: with reported at 1 and done at 3, the lines
    // for scales 2 and 3. When verbose is set, rows, cols and sides need an entry for each scale;
    // when it is not, they are never indexed and may be empty.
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
                                   // Stopped only unwinds a stage that was told to stop. It is
                                   // swallowed here so that failureOf does not take it for a
                                   // failure; the interrupt is told by runWatched's result
                                   // instead.
                                   try {
                                     stage();
                                   } catch (const photograph::Stopped&) {
                                   }
                                 },
                                 report);
      },
      "out of memory: the kernel estimate could not allocate its workspace", "the kernel estimate failed");
  // Raised only after failureOf has returned, when the work inside it is over. A failure is
  // reported ahead of an interrupt.
  if (failure != nullptr) refuse("estimateKernel:failed", failure);
  if (interrupted) refuse("estimateKernel:interrupted", "interrupted");
  // Prints the scales that finished after the watching loop last reported; an interrupted or
  // failed call does not get here.
  report();
}

namespace deblurArguments {
// Counted from 0 without the stage name, so a full 'deblur' call has nine host arguments and
// IN_END is 8. The namespace keeps these names apart from the enumerators above, which give
// IN_BLURRED and others different values.
enum { IN_BLURRED, IN_KERNEL, IN_NOISE_SIGMA, IN_LAMBDA, IN_ALPHA, IN_NUM_ITERATIONS, IN_CLIP, IN_VERBOSE, IN_END };
}  // namespace deblurArguments

// sharp = photographCore('deblur', ...), the stage name taken off.
void deblur(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  if (nrhs != deblurArguments::IN_END)
    refuse("deblurImage:inputs", "photographCore('deblur', blurred, kernel, noiseSigma, lambda, alpha, numIterations, clip, verbose)");
  photograph::DeblurRequest request;
  request.blurred = readHostArray(prhs[deblurArguments::IN_BLURRED]);
  request.kernel = readHostArray(prhs[deblurArguments::IN_KERNEL]);
  request.noiseSigma = readHostArray(prhs[deblurArguments::IN_NOISE_SIGMA]);
  request.lambda = readHostArray(prhs[deblurArguments::IN_LAMBDA]);
  request.alpha = readHostArray(prhs[deblurArguments::IN_ALPHA]);
  request.numIterations = readHostArray(prhs[deblurArguments::IN_NUM_ITERATIONS]);
  request.clip = readHostArray(prhs[deblurArguments::IN_CLIP]);
  request.verbose = readHostArray(prhs[deblurArguments::IN_VERBOSE]);
  // Comes before the output is created, so a refusal leaves nothing to destroy.
  refuseIf(photograph::validate(request));

  // ---- do the job --------------------------------------------------------
  const mxArray* blurred = prhs[deblurArguments::IN_BLURRED];
  // Same shape and class as the blurred image. The run writes its result straight into this
  // array's memory, so it is created here, on the host's thread, before the workers start.
  mxArray* sharp = mxCreateNumericArray(mxGetNumberOfDimensions(blurred), mxGetDimensions(blurred),
                                        mxGetClassID(blurred), mxREAL);
  modulePartitioner();
  photograph::DeblurControl control;
  // Stays false unless run returns true; with no failure message, that is reported as an
  // interrupt.
  bool finished = false;
  const char* failure = failureOf(
      [&] {
        int reported = 0;
        auto report = [&] {
          // Nothing in this function fills control, so run must set verbose, the sizes and the
          // channel's seconds before it raises channelsDone.
          const int done = control.channelsDone.load(std::memory_order_acquire);
          for (; control.verbose && reported < done; ++reported) {
            mexPrintf("deblurImage: channel %d of %d (%d x %d, kernel %d x %d, noise sigma %.4f) in %.2f s\n",
                      reported + 1, control.channels, control.rows, control.cols, control.kernelRows,
                      control.kernelCols, control.noiseSigma, control.seconds[reported]);
            flushHostOutput();
          }
        };
        runWatched(workerThreads(0), control.stop, [&] { finished = photograph::run(request, mxGetData(sharp), control); },
                   report);
        // Unlike in runStage, this also follows an interrupt, so the channels completed before it
        // still get their lines.
        report();
      },
      "out of memory: the deconvolution could not allocate its workspace", "the deconvolution failed");

  // ---- hand the results back ------------------------------------------------
  if (failure != nullptr || !finished) {
    // Destroyed before either refuse, since control does not come back from them.
    mxDestroyArray(sharp);
    if (failure != nullptr) refuse("deblurImage:failed", failure);
    refuse("deblurImage:interrupted", "interrupted");
  }
  plhs[0] = sharp;
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  enum Stage { SPECTRUM, STARTS, REFINE } stage = SPECTRUM;
  // Room for 15 characters and the terminator. mxGetString reports a name that does not fit, so a
  // longer one gets the usage error instead of being matched in truncated form.
  char name[16] = {0};
  if (nrhs < 1 || !mxIsChar(prhs[IN_STAGE]) || mxGetString(prhs[IN_STAGE], name, sizeof name) != 0)
    refuse("estimateKernel:inputs", msgUsage);
  // Taken before the count checks below, which apply to the kernel stages only. The shift by one
  // drops the stage name.
  if (std::strcmp(name, "deblur") == 0) return deblur(plhs, nrhs - 1, prhs + 1);
  if (std::strcmp(name, "starts") == 0) stage = STARTS;
  else if (std::strcmp(name, "refine") == 0) stage = REFINE;
  else if (std::strcmp(name, "spectrum") != 0) refuse("estimateKernel:inputs", msgUsage);
  // Must pass before readRequest and the stage arguments below index prhs.
  if ((stage == SPECTRUM && nrhs != IN_OPTIONS_END) || (stage == STARTS && nrhs != IN_STARTS_END) ||
      (stage == REFINE && nrhs != IN_REFINE_END))
    refuse("estimateKernel:inputs", msgUsage);
  const photograph::KernelEstimateRequest request = readRequest(prhs);
  refuseIf(photograph::validate(request));
  photograph::HostArray P, windows, starts;
  // The extra arguments are checked against the request, so they follow its own validation. The
  // job below relies on these checks when it uses P's first two dimensions and the windows' third.
  if (stage == STARTS) {
    P = readHostArray(prhs[IN_SPECTRUM]);
    windows = readHostArray(prhs[IN_MEDIAN_KERNELS]);
    refuseIf(photograph::validateRetrieval(request, P, windows));
  }
  if (stage == REFINE) {
    starts = readHostArray(prhs[IN_STARTS]);
    refuseIf(photograph::validateStarts(request, starts));
  }

  // ---- do the job --------------------------------------------------------
  photograph::KernelEstimateInput input;
  // Reading the image allocates, and a C++ exception must not escape through the host's C entry
  // point.
  const char* failure = failureOf([&] { input = photograph::readKernelEstimate(request); },
                                  "out of memory: the image could not be read", "the image could not be read");
  if (failure != nullptr) refuse("estimateKernel:failed", failure);
  const int K = input.settings.K;
  photograph::KernelEstimateControl control;
  if (stage == SPECTRUM) {
    photograph::SpectrumOutcome outcome;
    // With initial kernels given there is no spectrum to estimate: only the no-blur test is made,
    // on this thread, and the first output comes back 0 x 0.
    if (input.settings.initialKernels.empty())
      runStage(control, [&] { outcome = photograph::estimateSpectrum(input); }, {}, {}, {}, false);
    else
      outcome.pointKernel = photograph::showsNoBlur(input);
    // The worker hands its refusal back as a value, so that the host's error call is made from the
    // host's thread.
    refuseIf(outcome.refusal);
    plhs[0] = outcome.spectrum.size() == 0 ? mxCreateDoubleMatrix(0, 0, mxREAL) : matrixOf(outcome.spectrum);
    if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(input.settings.noiseSigma);
    if (nlhs > 2) plhs[2] = mxCreateLogicalScalar(outcome.pointKernel);
    return;
  }
  if (stage == STARTS) {
    photograph::Image spectrum(static_cast<int>(P.dim(0)), static_cast<int>(P.dim(1)));
    // P is read through value(i), element by element, whereas windows goes on as a raw pointer to
    // double and so must already be of that class.
    for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum.values[i] = P.value(i);
    photograph::Starts chosen;
    runStage(control,
             [&] {
               chosen = photograph::chooseStarts(input, spectrum, static_cast<const double*>(windows.data),
                                                 static_cast<int>(windows.dim(2)), request.tuning);
             },
             {}, {}, {}, false);
    plhs[0] = stackOf(chosen.kernels, K);
    if (nlhs > 1) plhs[1] = columnOf(chosen.scores);
    return;
  }
  const photograph::Starts given = photograph::givenStarts(input, starts);
  std::vector<int> rows, cols, sides;
  // Fills the sizes for the progress lines, so it has to precede runStage. refineKernel is not
  // given them.
  photograph::refinementScales(input, rows, cols, sides);
  photograph::KernelEstimate estimate;
  runStage(control, [&] { estimate = photograph::refineKernel(input, given, request.tuning, control); }, rows, cols,
           sides, input.settings.verbose);

  // ---- hand the results back ------------------------------------------------
  plhs[OUT_KERNEL] = matrixOf(estimate.kernel);
  if (nlhs > OUT_CANDIDATES) plhs[OUT_CANDIDATES] = stackOf(estimate.starts, K);
  if (nlhs > OUT_ENERGIES) {
    // One row per scale, one column per start. The copy keeps the order, so with 5 scales the
    // energy of scale 2 for start 1 (from zero) must sit at 2 + 5 * 1 = 7. energies may not hold
    // more than rows times columns.
    plhs[OUT_ENERGIES] = mxCreateDoubleMatrix(estimate.scaleSizes.size(), estimate.starts.size(), mxREAL);
    std::copy(estimate.energies.begin(), estimate.energies.end(), mxGetPr(plhs[OUT_ENERGIES]));
  }
  if (nlhs > OUT_SCALE_SIZES) {
    plhs[OUT_SCALE_SIZES] = mxCreateDoubleMatrix(1, estimate.scaleSizes.size(), mxREAL);
    std::copy(estimate.scaleSizes.begin(), estimate.scaleSizes.end(), mxGetPr(plhs[OUT_SCALE_SIZES]));
  }
  // The core counts starts from 0, the host from 1.
  if (nlhs > OUT_CHOSEN) plhs[OUT_CHOSEN] = mxCreateDoubleScalar(estimate.chosen + 1);
  if (nlhs > OUT_WINDOW) {
    // The copy is bounded by window's own length, so window may hold at most these four values.
    plhs[OUT_WINDOW] = mxCreateDoubleMatrix(1, 4, mxREAL);
    std::copy(estimate.window.begin(), estimate.window.end(), mxGetPr(plhs[OUT_WINDOW]));
  }
}
