// Every rule of a Torvish call: the counts, the square image, the choice of
// form by the rows of the first input, and what each form can read.
#include <algorithm>
#include <cstddef>

#include <tbb/info.h>

#include "ProjectionRequest.h"
#include "projectBatch.h"

namespace torvish {

int ProjectionSettings::threads() const {
  const int cores = std::max(1, static_cast<int>(tbb::info::default_concurrency()));
  return std::max(1, std::min(cores, K));
}

namespace {

using kt::Argument;
using kt::Refusal;
using kt::refusal;

enum { IN_X, IN_Y, IN_IMAGE, IN_IS_MEAN, IN_END };    // one direction
enum { IN_X_VEC, IN_Y_VEC, IN_IMAGE_X, IN_IMAGE_Y };  // batch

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

bool isRealFullDouble(const Argument& a) {
  return a.type == Argument::Class::doubles && !a.complex && !a.sparse;
}

// The host's scalar read of a sparse array gives its first nonzero, not its
// first element.
bool isRealFullNumber(const Argument& a) {
  return a.isNumberOrLogical() && a.elements() >= 1 && !a.complex && !a.sparse;
}

// Only a logical true selects mean mode, whatever else the value is.
bool isLogicalScalarTrue(const Argument& a) {
  return a.type == Argument::Class::logicals && a.elements() == 1 && a.first != 0.0;
}

Refusal readOneDirection(const std::vector<Argument>& in, ProjectionSettings& s) {
  const Argument& image = in[IN_IMAGE];
  const Argument& x = in[IN_X];
  const Argument& y = in[IN_Y];
  if (!isRealFullDouble(image))
    return refusal("Torvish:imgBlur", "Image imgBlur must be a real, full double matrix");
  if (!isRealFullNumber(x) || !isRealFullNumber(y))
    return refusal("Torvish:direction",
                   "Direction components x and y must be real, full numeric or logical arrays "
                   "holding at least one value");
  if (x.elements() > 1) return refusal("Torvish:notScalar", msgXNotScalar);
  if (y.elements() > 1) return refusal("Torvish:notScalar", msgYNotScalar);
  if (in[IN_IS_MEAN].elements() > 1) return refusal("Torvish:notScalar", msgIsMeanNotScalar);
  if (!fitsDirectionComponent(x.first) || !fitsDirectionComponent(y.first))
    return refusal("Torvish:directionRange", msgDirectionRange);
  s.form = ProjectionForm::oneDirection;
  s.image = image.doubleData();
  s.x = static_cast<int>(x.first);
  s.y = static_cast<int>(y.first);
  s.isMean = isLogicalScalarTrue(in[IN_IS_MEAN]);
  return kt::accepted();
}

Refusal readBatch(const std::vector<Argument>& in, ProjectionSettings& s) {
  const Argument& imageX = in[IN_IMAGE_X];
  const Argument& imageY = in[IN_IMAGE_Y];
  const Argument& xVec = in[IN_X_VEC];
  const Argument& yVec = in[IN_Y_VEC];
  if (!imageY.isMatrix()) return refusal("Torvish:imageDimensions", msgImageYDimensions);
  if (!isRealFullDouble(imageX))
    return refusal("Torvish:imgBlurX", "Image imgBlurX' must be a real, full double matrix");
  if (!isRealFullDouble(imageY))
    return refusal("Torvish:imgBlurY", "Image imgBlurY must be a real, full double matrix");
  const std::size_t side = static_cast<std::size_t>(s.N);
  if (imageY.rows() != side || imageY.columns() != side)
    return refusal("Torvish:imgBlurY", "Image imgBlurY must be N x N like imgBlurX'");
  const std::size_t numDirections = static_cast<std::size_t>(s.K);
  if (!isRealFullDouble(xVec) || !isRealFullDouble(yVec) || xVec.elements() < numDirections ||
      yVec.elements() < numDirections)
    return refusal("Torvish:directions",
                   "Direction vectors xVec and yVec must be real, full double arrays holding at "
                   "least K values, K being the row count of xVec");
  // Values past the first K would be left out without a word.
  if (!xVec.isMatrix() || xVec.columns() != 1)
    return refusal("Torvish:directionVectorShape", msgXVecShape);
  if (!yVec.isMatrix() || yVec.elements() != numDirections ||
      (yVec.rows() != 1 && yVec.columns() != 1))
    return refusal("Torvish:directionVectorShape", msgYVecShape);
  const double* x = xVec.doubleData();
  const double* y = yVec.doubleData();
  // Every direction is checked here, so that no worker thread meets one that
  // the projection cannot take.
  for (std::size_t j = 0; j < numDirections; ++j)
    if (!fitsDirectionComponent(x[j]) || !fitsDirectionComponent(y[j]))
      return refusal("Torvish:directionRange", msgDirectionRange);
  s.form = ProjectionForm::batch;
  s.xVec = x;
  s.yVec = y;
  s.imageX = imageX.doubleData();
  s.imageY = imageY.doubleData();
  s.isMean = true;
  return kt::accepted();
}

}  // namespace

kt::Refusal validate(const ProjectionRequest& request, ProjectionSettings& settings) {
  const std::vector<Argument>& in = request.inputs;
  if (in.size() != IN_END) return refusal("Torvish:inputs", msgInputs);
  for (const Argument& a : in)
    if (!a.given()) return refusal("Torvish:inputs", msgInputs);
  if (request.outputCount != 1 && request.outputCount != 2)
    return refusal("Torvish:outputs", msgOutputs);
  // Before the square test, which would see an N x N x 2 array as N x 2N.
  const Argument& image = in[IN_IMAGE];
  if (!image.isMatrix())
    return refusal("Torvish:imageDimensions",
                   in[IN_X].rows() < 2 ? msgImageDimensions : msgImageXDimensions);
  if (image.columns() != image.rows()) return refusal("Torvish:square", msgSquare);
  // Sizes are signed 32-bit ints; a square double image with more rows than
  // that could not exist in memory.
  ProjectionSettings s;
  s.N = static_cast<int>(image.rows());
  if (in[IN_X].rows() > 2147483647u)
    return refusal("Torvish:directions", "Direction vector xVec has more rows than a 32-bit count");
  s.K = static_cast<int>(in[IN_X].rows());
  // The row count of the first input picks the form.
  if (Refusal r = s.K < 2 ? readOneDirection(in, s) : readBatch(in, s)) return r;
  s.grouped = s.form == ProjectionForm::oneDirection && request.outputCount == 2;
  settings = s;
  return kt::accepted();
}

}  // namespace torvish
