// photographDeblur: the module behind deblurImage.m (Deblur.h).
//
//   sharp = photographDeblur(blurred, kernel, noiseSigma, lambda, alpha, numIterations)
//
// The options as deblurImage.m holds them (noiseSigma and lambda empty: not
// given).  This file only reads the arguments into the core's request, maps
// its refusals to errors, and runs the channels on worker threads while
// this thread watches for interrupts.
#include <vector>

#include "Deblur.h"
#include "mex.h"
#include "moduleLifetime.h"
#include "photographEntry.h"
#include "watchedWork.h"

namespace {

enum { IN_BLURRED, IN_KERNEL, IN_NOISE_SIGMA, IN_LAMBDA, IN_ALPHA, IN_NUM_ITERATIONS, IN_END };

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  if (nrhs != IN_END)
    refuse("deblurImage:inputs", "photographDeblur(blurred, kernel, noiseSigma, lambda, alpha, numIterations)");
  photograph::DeblurRequest request;
  request.blurred = readHostArray(prhs[IN_BLURRED]);
  request.kernel = readHostArray(prhs[IN_KERNEL]);
  request.noiseSigma = readHostArray(prhs[IN_NOISE_SIGMA]);
  request.lambda = readHostArray(prhs[IN_LAMBDA]);
  request.alpha = readHostArray(prhs[IN_ALPHA]);
  request.numIterations = readHostArray(prhs[IN_NUM_ITERATIONS]);
  refuseIf(photograph::validate(request));

  // ---- do the job --------------------------------------------------------
  const mxArray* blurred = prhs[IN_BLURRED];
  mxArray* sharp = mxCreateNumericArray(mxGetNumberOfDimensions(blurred), mxGetDimensions(blurred),
                                        mxGetClassID(blurred), mxREAL);
  modulePartitioner();
  photograph::DeblurControl control;
  bool finished = false;
  const char* failure = failureOf(
      [&] {
        runWatched(workerThreads(0), control.stop, [&] { finished = photograph::run(request, mxGetData(sharp), control); },
                   [] {});
      },
      "out of memory: the deconvolution could not allocate its workspace", "the deconvolution failed");

  // ---- hand the results back ------------------------------------------------
  if (failure != nullptr || !finished) {
    mxDestroyArray(sharp);
    if (failure != nullptr) refuse("deblurImage:failed", failure);
    refuse("deblurImage:interrupted", "interrupted");
  }
  plhs[0] = sharp;
}
