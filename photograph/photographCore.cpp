// photographCore: the module behind estimateKernel.m and deblurImage.m, one
// call of the photograph path's core for each (KernelEstimate.h, Deblur.h).
//
//   [kernel, found] = photographCore('estimate', blurred, kernelSize, noiseSigma, numTries, numStarts,
//                                    numIterations, scales, maxSide, seed, verbose, initialKernels, region)
//   sharp = photographCore('deblur', blurred, kernel, noiseSigma, lambda, alpha, numIterations, clip, verbose)
//
// The options as estimateKernel.m and deblurImage.m hold them once their
// defaults are filled in (empty: not given).  `found` holds the fields of
// estimateKernel's info but its total seconds, and warningId, the warning
// to raise ('' for none).  This file only reads the arguments into the
// core's requests, maps their refusals to errors, and runs the core on
// worker threads while this thread watches for interrupts and prints the
// progress lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Deblur.h"
#include "KernelEstimate.h"
#include "RetrievalRequest.h"
#include "hostOutput.h"
#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "realTransforms.h"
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


enum {
  IN_STAGE, IN_BLURRED, IN_KERNEL_SIZE, IN_NOISE_SIGMA, IN_NUM_TRIES, IN_NUM_STARTS, IN_NUM_ITERATIONS,
  IN_SCALES, IN_MAX_SIDE, IN_SEED, IN_VERBOSE, IN_INITIAL_KERNELS, IN_REGION, IN_END
};
enum { OUT_KERNEL, OUT_FOUND };

const char* const msgUsage = "photographCore('estimate' | 'deblur', blurred, ...)";

// The plans kept across calls, the retrieval's and the transforms', go with
// the module.
struct ReleasePlansAtUnload {
  ~ReleasePlansAtUnload() {
    kelvane::releaseRetrievalPlans();
    photograph::releaseKeptTransforms();
  }
} releasePlansAtUnload;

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

template <typename T>
mxArray* matrixOf(const std::vector<T>& v, std::size_t rows, std::size_t cols) {
  mxArray* a = mxCreateDoubleMatrix(rows, cols, mxREAL);
  std::copy(v.begin(), v.end(), mxGetPr(a));
  return a;
}

// One memcpy is enough because Grid<double> and the host's matrix are both column-major doubles.
mxArray* matrixOf(const photograph::Image& a) {
  mxArray* m = mxCreateDoubleMatrix(a.rows, a.cols, mxREAL);
  std::memcpy(mxGetPr(m), a.data(), a.size() * sizeof(double));
  return m;
}

// A 1 x 1 struct of doubles, its fields in the order given.
mxArray* structOf(const std::vector<std::pair<const char*, double>>& fields) {
  std::vector<const char*> names;
  for (const auto& f : fields) names.push_back(f.first);
  mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.empty() ? nullptr : names.data());
  for (std::size_t i = 0; i < fields.size(); ++i) mxSetFieldByNumber(s, 0, static_cast<int>(i), mxCreateDoubleScalar(fields[i].second));
  return s;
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

// What estimateKernel.m builds its info from: the fields of info but the
// total seconds, and the identifier of the warning to raise ('' for none).
mxArray* foundOf(const photograph::KernelEstimateResult& r, int K) {
  const photograph::KernelEstimate& e = r.estimate;
  const photograph::KernelVerdict& v = r.verdict;
  const char* names[] = {"spectrum", "starts", "startScores", "energies", "scaleSizes", "chosen", "noiseSigma",
                         "seconds", "verdict", "reason", "confidence", "diagnostics", "window", "warningId"};
  mxArray* s = mxCreateStructMatrix(1, 1, 14, names);
  mxSetField(s, 0, "spectrum", r.spectrum.size() == 0 ? mxCreateDoubleMatrix(0, 0, mxREAL) : matrixOf(r.spectrum));
  mxSetField(s, 0, "starts", stackOf(e.starts, K));
  mxSetField(s, 0, "startScores", matrixOf(e.startScores, e.startScores.size(), 1));
  mxSetField(s, 0, "energies", matrixOf(e.energies, e.scaleSizes.size(), e.starts.size()));
  mxSetField(s, 0, "scaleSizes", matrixOf(e.scaleSizes, 1, e.scaleSizes.size()));
  mxSetField(s, 0, "chosen", mxCreateDoubleScalar(e.chosen + 1));
  mxSetField(s, 0, "noiseSigma", mxCreateDoubleScalar(r.noiseSigma));
  mxSetField(s, 0, "seconds", structOf({{"spectrum", r.spectrumSeconds}, {"kelvane", r.retrievalSeconds},
                                        {"refinement", r.refinementSeconds}, {"verdict", r.verdictSeconds}}));
  mxSetField(s, 0, "verdict", mxCreateString(v.verdict.c_str()));
  mxSetField(s, 0, "reason", mxCreateString(v.reason.c_str()));
  mxSetField(s, 0, "confidence", mxCreateDoubleScalar(v.confidence));
  const photograph::KernelDiagnostics& d = v.diagnostics;
  mxSetField(s, 0, "diagnostics",
             v.judged ? structOf({{"spectrumError", d.spectrumError}, {"spectrumErrorNoBlur", d.spectrumErrorNoBlur},
                                  {"spread", d.spread}, {"edgeMass", d.edgeMass},
                                  {"heldBackError", d.heldBackError}, {"heldBackErrorNoBlur", d.heldBackErrorNoBlur}})
                      : structOf({}));
  mxSetField(s, 0, "window", matrixOf(e.window, 1, e.window.size()));
  mxSetField(s, 0, "warningId", mxCreateString(v.warningId.c_str()));
  return s;
}

// [kernel, found] = photographCore('estimate', ...), the stage name taken off.
void estimate(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----------------------------------------------
  if (nrhs != IN_END) refuse("estimateKernel:inputs", msgUsage);
  const photograph::KernelEstimateRequest request = readRequest(prhs);
  refuseIf(photograph::validate(request));

  // ---- do the job --------------------------------------------------------
  modulePartitioner();
  photograph::KernelEstimateControl control;
  photograph::KernelEstimateResult result;
  kt::Refusal refusal;
  auto show = [&] {
    for (const std::string& line : control.takeLines()) printHostLine(line);
  };
  bool interrupted = false;
  const char* failure = failureOf(
      [&] {
        interrupted = runWatched(workerThreads(0), control.stop,
                                 [&] {
                                   try {
                                     refusal = photograph::run(request, result, control);
                                   } catch (const photograph::Stopped&) {
                                   }
                                 },
                                 show);
        show();
      },
      "out of memory: the kernel estimate could not allocate its workspace", "the kernel estimate failed");
  if (failure != nullptr) refuse("estimateKernel:failed", failure);
  if (interrupted) refuse("estimateKernel:interrupted", "interrupted");
  refuseIf(refusal);

  // ---- hand the results back ------------------------------------------------
  plhs[OUT_KERNEL] = matrixOf(result.estimate.kernel);
  if (nlhs > OUT_FOUND) plhs[OUT_FOUND] = foundOf(result, static_cast<int>(result.estimate.kernel.rows));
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
  refuseIf(photograph::validate(request));

  // ---- do the job --------------------------------------------------------
  const mxArray* blurred = prhs[deblurArguments::IN_BLURRED];
  mxArray* sharp = mxCreateNumericArray(mxGetNumberOfDimensions(blurred), mxGetDimensions(blurred),
                                        mxGetClassID(blurred), mxREAL);
  void* const out = mxGetData(sharp);  // the host's own call: on this thread, not a worker's
  modulePartitioner();
  photograph::DeblurControl control;
  bool finished = false;
  const char* failure = failureOf(
      [&] {
        int reported = 0;
        auto report = [&] {
          const int done = control.channelsDone.load(std::memory_order_acquire);
          // verbose is run()'s to set: read only once a channel's release shows it.
          for (; reported < done && control.verbose; ++reported) {
            printHostLine(photograph::channelLine(control, reported));
          }
        };
        runWatched(workerThreads(0), control.stop, [&] { finished = photograph::run(request, out, control); },
                   report);
        report();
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

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const WorkerHeapsReturned heaps;
  char name[16] = {0};
  if (nrhs < 1 || !mxIsChar(prhs[IN_STAGE]) || mxGetString(prhs[IN_STAGE], name, sizeof name) != 0)
    refuse("estimateKernel:inputs", msgUsage);
  if (std::strcmp(name, "deblur") == 0) return deblur(plhs, nrhs - 1, prhs + 1);
  if (std::strcmp(name, "estimate") == 0) return estimate(nlhs, plhs, nrhs, prhs);
  refuse("estimateKernel:inputs", msgUsage);
}
