// Kelvane: estimate a small blur kernel from the power spectrum of a blurred
// image by iterative phase retrieval over many parallel random tries.
//
//   [lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries,
//                                          numIterations, 'name', value, ...)
//
// This file only reads the host's arrays into a request, lets the retrieval
// core judge it (RetrievalRequest.h), creates the outputs and runs the core,
// whose tries run on worker threads while this thread watches for interrupts
// and prints progress.  Every refusal comes before any output exists.  See
// Kelvane.m for the user-facing description.
#include <string>

#include "RetrievalRequest.h"
#include "argumentReaders.h"
#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "progressLines.h"
#include "watchedWork.h"

namespace {

using namespace kelvane;

enum { OUT_LAST_KERNELS, OUT_MEDIAN_KERNELS };

// The plans kept across calls go with the module.
struct ReleasePlansAtUnload {
  ~ReleasePlansAtUnload() { releaseRetrievalPlans(); }
} releasePlansAtUnload;

void printIfAny(const std::string& line) {
  if (!line.empty()) printHostLine(line);
}

kt::Refusal answer(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  RetrievalRequest request;
  request.inputs = readArguments(nrhs, prhs);
  request.outputCount = nlhs;
  RetrievalSettings settings;
  if (kt::Refusal refusal = validate(request, settings)) return refusal;

  // ---- do the job --------------------------------------------------------
  const mwSize W = static_cast<mwSize>(settings.windowSide());
  const mwSize dims[3] = {W, W, static_cast<mwSize>(settings.numTries)};
  plhs[OUT_LAST_KERNELS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  plhs[OUT_MEDIAN_KERNELS] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  double* lastKernels = mxGetPr(plhs[OUT_LAST_KERNELS]);
  double* medianKernels = mxGetPr(plhs[OUT_MEDIAN_KERNELS]);

  RetrievalControl control;
  ProgressLines progress(settings, control);
  if (settings.verbose) printIfAny(progress.startLine());
  bool interrupted = false;
  tbb::affinity_partitioner& partitioner = modulePartitioner();
  const char* failure = failureOf(
      [&] {
        if (settings.numTries > 0)
          interrupted = runWatched(
              settings.threads(), control.stop,
              [&] { run(settings, lastKernels, medianKernels, control, &partitioner); },
              [&] {
                if (settings.verbose) printIfAny(progress.tickLine());
              });
      },
      "out of memory: the retrieval tries could not allocate their workspace",
      "the retrieval tries failed");
  if (settings.verbose)
    printIfAny(failure != nullptr ? progress.failedLine() : progress.finishLine(interrupted));

  // ---- hand the results back ------------------------------------------------
  if (failure == nullptr && !interrupted) return kt::accepted();
  mxDestroyArray(plhs[OUT_LAST_KERNELS]);
  mxDestroyArray(plhs[OUT_MEDIAN_KERNELS]);
  plhs[OUT_LAST_KERNELS] = nullptr;
  plhs[OUT_MEDIAN_KERNELS] = nullptr;
  if (failure != nullptr) return kt::refusal("Kelvane:triesFailed", failure);
  return kt::refusal("Kelvane:interrupted", "interrupted");
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  refuseIfRefused([&] { return answer(nlhs, plhs, nrhs, prhs); });
}
