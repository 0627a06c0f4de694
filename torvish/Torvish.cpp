// Torvish: project square images along integer directions with digital lines.
//
//   [bins, binsGrouped] = Torvish(x, y, imgBlur, isMean)        one direction
//   binsPerDirection    = Torvish(xVec, yVec, imgBlurX', imgBlurY) a batch
//
// The row count of the first input picks the form: fewer than two rows is one
// direction, otherwise one direction per row.  This file only reads the
// host's arrays into a request, lets the projection core judge it
// (ProjectionRequest.h), creates the outputs and runs the core.  Every
// refusal comes before any output exists or any work starts.
#include "ProjectionRequest.h"
#include "argumentReaders.h"
#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "watchedWork.h"

namespace {

using namespace torvish;

enum { OUT_BINS, OUT_BINS_GROUPED };

// The steep-direction notice of the single form, on the host's thread.
void printNotice(const char* text) { mexPrintf("%s", text); }

kt::Refusal answer(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // ---- check the arguments ----
  ProjectionRequest request;
  request.inputs = readArguments(nrhs, prhs);
  request.outputCount = nlhs;
  ProjectionSettings settings;
  if (kt::Refusal refusal = validate(request, settings)) return refusal;

  // ---- project ----
  const mwSize rows = static_cast<mwSize>(settings.outputRows());
  const mwSize columns = static_cast<mwSize>(settings.outputColumns());
  ProjectionControl control;
  if (settings.form == ProjectionForm::oneDirection) {
    plhs[OUT_BINS] = mxCreateDoubleMatrix(rows, columns, mxREAL);
    double* grouped = nullptr;
    if (settings.grouped) {
      plhs[OUT_BINS_GROUPED] = mxCreateDoubleMatrix(rows, columns, mxREAL);
      grouped = mxGetPr(plhs[OUT_BINS_GROUPED]);
    }
    run(settings, mxGetPr(plhs[OUT_BINS]), grouped, control, nullptr, printNotice);
    return kt::accepted();
  }

  // The directions run on worker threads while this thread watches for an
  // interrupt from the user.
  plhs[OUT_BINS] = mxCreateDoubleMatrix(rows, columns, mxREAL);
  double* out = mxGetPr(plhs[OUT_BINS]);
  tbb::affinity_partitioner& partitioner = modulePartitioner();
  bool interrupted = false;
  const char* failure = failureOf(
      [&] {
        interrupted = runWatched(
            settings.threads(), control.stop,
            [&] { run(settings, out, nullptr, control, &partitioner); }, [] {});
      },
      "Out of memory while projecting the batch of directions",
      "The batch of directions could not be projected");
  if (failure == nullptr && !interrupted) return kt::accepted();
  mxDestroyArray(plhs[OUT_BINS]);
  plhs[OUT_BINS] = nullptr;
  if (failure != nullptr) return kt::refusal("Torvish:batchFailed", failure);
  return kt::refusal("Torvish:interrupted", "Interrupted");
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  refuseIfRefused([&] { return answer(nlhs, plhs, nrhs, prhs); });
}
