// Torvish: project square images along integer directions with digital lines.
//
//   [bins, binsGrouped] = Torvish(x, y, imgBlur, isMean)        one direction
//   binsPerDirection    = Torvish(xVec, yVec, imgBlurX', imgBlurY) a batch
//
// The row count of the first input picks the form: fewer than two rows is one
// direction, otherwise one direction per row.  This file only reads and checks
// the arguments, creates the outputs and calls the host-free projection core.
// Every refusal comes before any output exists or any work starts.
#include <algorithm>
#include <atomic>
#include <cstddef>

#include "argumentReaders.h"
#include "mex.h"
#include "moduleEntry.h"
#include "moduleLifetime.h"
#include "projectBatch.h"
#include "projectLines.h"
#include "projectLinesGrouped.h"
#include "watchedWork.h"

namespace {

enum { IN_X, IN_Y, IN_IMAGE, IN_IS_MEAN, IN_END };    // one direction
enum { IN_X_VEC, IN_Y_VEC, IN_IMAGE_X, IN_IMAGE_Y };  // batch
enum { OUT_BINS, OUT_BINS_GROUPED };

const char* const msgInputs =
    "Four inputs required: [ x , y , imgBlur , isMean] or [xVec , yVec , imgBlurX' , imgBlurY ]";
const char* const msgOutputs = "One output required";
const char* const msgSquare = "Square input image expected";
const char* const msgDirectionRange =
    "Direction components must be finite numbers whose integer parts fit in a signed 32-bit "
    "integer";
// An image is one N x N slice; a 3-D array would be read as a wider matrix.
const char* const msgImageDimensions =
    "Image imgBlur must be an N x N matrix, not an array of more dimensions: project one slice "
    "at a time, e.g. imgBlur(:, :, k)";
const char* const msgImageXDimensions =
    "Image imgBlurX' must be an N x N matrix, not an array of more dimensions: pass one slice at "
    "a time, e.g. imgBlurX(:, :, k)'";
const char* const msgImageYDimensions =
    "Image imgBlurY must be an N x N matrix, not an array of more dimensions: pass one slice at "
    "a time, e.g. imgBlurY(:, :, k)";
// Only one value of each would be read.
const char* const msgXNotScalar =
    "Direction component x must be a single value: for a batch of K directions pass xVec and "
    "yVec as K x 1 columns (K >= 2)";
const char* const msgYNotScalar =
    "Direction component y must be a single value like x: for a batch of K directions pass xVec "
    "and yVec as K x 1 columns (K >= 2)";
const char* const msgIsMeanNotScalar =
    "Mode isMean must be a single value: true for mean mode, false for sum mode";
const char* const msgXVecShape =
    "Direction vector xVec must be a K x 1 column, one direction per row: pass xVec(:) and "
    "yVec(:)";
const char* const msgYVecShape =
    "Direction vector yVec must hold exactly K values like xVec, as a K x 1 column or a 1 x K "
    "row: pass xVec(:) and yVec(:)";

// The steep-direction notice of the single form, on the host's thread.
void printNotice(const char* text) { mexPrintf("%s", text); }

// ---- the two call forms ------------------------------------------------

void projectOneDirection(int nlhs, mxArray* plhs[], const mxArray* prhs[], int N) {
  if (!isRealFullDouble(prhs[IN_IMAGE]))
    refuse("Torvish:imgBlur", "Image imgBlur must be a real, full double matrix");
  if (!isRealFullNumber(prhs[IN_X]) || !isRealFullNumber(prhs[IN_Y]))
    refuse("Torvish:direction",
           "Direction components x and y must be real, full numeric or logical arrays holding at "
           "least one value");
  if (mxGetNumberOfElements(prhs[IN_X]) > 1) refuse("Torvish:notScalar", msgXNotScalar);
  if (mxGetNumberOfElements(prhs[IN_Y]) > 1) refuse("Torvish:notScalar", msgYNotScalar);
  // One value, whatever its class: only a logical true selects mean mode.
  if (mxGetNumberOfElements(prhs[IN_IS_MEAN]) > 1) refuse("Torvish:notScalar", msgIsMeanNotScalar);
  const double x = mxGetScalar(prhs[IN_X]);
  const double y = mxGetScalar(prhs[IN_Y]);
  if (!torvish::fitsDirectionComponent(x) || !torvish::fitsDirectionComponent(y))
    refuse("Torvish:directionRange", msgDirectionRange);

  const double* image = mxGetPr(prhs[IN_IMAGE]);
  const bool isMean = mxIsLogicalScalarTrue(prhs[IN_IS_MEAN]);
  const int xi = static_cast<int>(x);
  const int yi = static_cast<int>(y);
  const mwSize numBins = static_cast<mwSize>(2 * static_cast<std::size_t>(N));

  plhs[OUT_BINS] = mxCreateDoubleMatrix(1, numBins, mxREAL);
  torvish::projectLines(image, N, xi, -yi, isMean, mxGetPr(plhs[OUT_BINS]));
  if (nlhs == 2) {
    plhs[OUT_BINS_GROUPED] = mxCreateDoubleMatrix(1, numBins, mxREAL);
    torvish::projectLinesGrouped(image, N, xi, -yi, isMean, mxGetPr(plhs[OUT_BINS_GROUPED]),
                                 printNotice);
  }
}

void projectDirections(mxArray* plhs[], const mxArray* prhs[], int N, int K) {
  if (!isMatrix(prhs[IN_IMAGE_Y])) refuse("Torvish:imageDimensions", msgImageYDimensions);
  if (!isRealFullDouble(prhs[IN_IMAGE_X]))
    refuse("Torvish:imgBlurX", "Image imgBlurX' must be a real, full double matrix");
  if (!isRealFullDouble(prhs[IN_IMAGE_Y]))
    refuse("Torvish:imgBlurY", "Image imgBlurY must be a real, full double matrix");
  const std::size_t side = static_cast<std::size_t>(N);
  if (mxGetM(prhs[IN_IMAGE_Y]) != side || mxGetN(prhs[IN_IMAGE_Y]) != side)
    refuse("Torvish:imgBlurY", "Image imgBlurY must be N x N like imgBlurX'");
  const std::size_t numDirections = static_cast<std::size_t>(K);
  if (!isRealFullDouble(prhs[IN_X_VEC]) || !isRealFullDouble(prhs[IN_Y_VEC]) ||
      mxGetNumberOfElements(prhs[IN_X_VEC]) < numDirections ||
      mxGetNumberOfElements(prhs[IN_Y_VEC]) < numDirections)
    refuse("Torvish:directions",
           "Direction vectors xVec and yVec must be real, full double arrays holding at least K "
           "values, K being the row count of xVec");
  // Values past the first K would be left out without a word.
  if (!isMatrix(prhs[IN_X_VEC]) || mxGetN(prhs[IN_X_VEC]) != 1)
    refuse("Torvish:directionVectorShape", msgXVecShape);
  const mxArray* yVecArray = prhs[IN_Y_VEC];
  if (!isMatrix(yVecArray) || mxGetNumberOfElements(yVecArray) != numDirections ||
      (mxGetM(yVecArray) != 1 && mxGetN(yVecArray) != 1))
    refuse("Torvish:directionVectorShape", msgYVecShape);
  const double* xVec = mxGetPr(prhs[IN_X_VEC]);
  const double* yVec = mxGetPr(prhs[IN_Y_VEC]);
  // Every direction is checked here, so that no worker thread meets one that
  // the projection cannot take.
  for (int j = 0; j < K; ++j)
    if (!torvish::fitsDirectionComponent(xVec[j]) || !torvish::fitsDirectionComponent(yVec[j]))
      refuse("Torvish:directionRange", msgDirectionRange);

  // NaN samples need no replacement: they fail the "below 100" test of the
  // missing-value rule, so the caller's images are only read.
  plhs[OUT_BINS] = mxCreateDoubleMatrix(static_cast<mwSize>(2 * side),
                                        static_cast<mwSize>(numDirections), mxREAL);
  double* out = mxGetPr(plhs[OUT_BINS]);
  const double* imageX = mxGetPr(prhs[IN_IMAGE_X]);
  const double* imageY = mxGetPr(prhs[IN_IMAGE_Y]);

  // The directions run on worker threads while this thread watches for an
  // interrupt from the user.
  tbb::affinity_partitioner& partitioner = modulePartitioner();
  std::atomic<bool> stop{false};
  bool interrupted = false;
  const char* failure = failureOf(
      [&] {
        interrupted = runWatched(
            std::min(workerThreads(0), K), stop,
            [&] {
              torvish::projectBatch(xVec, yVec, K, imageX, imageY, N, out, partitioner, &stop);
            },
            [] {});
      },
      "Out of memory while projecting the batch of directions",
      "The batch of directions could not be projected");
  if (failure != nullptr || interrupted) {
    mxDestroyArray(plhs[OUT_BINS]);
    plhs[OUT_BINS] = nullptr;
    if (failure != nullptr) refuse("Torvish:batchFailed", failure);
    refuse("Torvish:interrupted", "Interrupted");
  }
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  // ---- check the arguments ----
  if (nrhs != IN_END) refuse("Torvish:inputs", msgInputs);
  if (nlhs != 1 && nlhs != 2) refuse("Torvish:outputs", msgOutputs);
  // Before the square test, which would see an N x N x 2 array as N x 2N.
  if (!isMatrix(prhs[IN_IMAGE]))
    refuse("Torvish:imageDimensions",
           mxGetM(prhs[IN_X]) < 2 ? msgImageDimensions : msgImageXDimensions);
  const std::size_t rows = mxGetM(prhs[IN_IMAGE]);
  if (mxGetN(prhs[IN_IMAGE]) != rows) refuse("Torvish:square", msgSquare);

  // ---- choose the form and project ----
  // Sizes are signed 32-bit ints; a square double image with more rows than
  // that could not exist in memory.
  const int N = static_cast<int>(rows);
  const std::size_t directionRows = mxGetM(prhs[IN_X]);
  if (directionRows > 2147483647u)
    refuse("Torvish:directions", "Direction vector xVec has more rows than a 32-bit count");
  const int K = static_cast<int>(directionRows);
  if (K < 2)
    projectOneDirection(nlhs, plhs, prhs, N);
  else
    projectDirections(plhs, prhs, N, K);
}
