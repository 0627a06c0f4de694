/*
 * Checks a request to sharpen an image with a known kernel, then deconvolves it channel by
 * channel. validate has to accept the request first, since run casts and divides without checking
 * anything again. run scales the kernel to sum 1, fills in the noise level and lambda where they
 * were not given, and reuses one set of grids and transforms for all channels. Progress goes out
 * through the control, whose channelsDone counter publishes the other fields to a watching thread.
 * A stop arrives as a Stopped exception and ends the run before any output is written.
 */
#include "Deblur.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "deconvolution.h"
#include "photographImage.h"
#include "realTransforms.h"
#include "refinement.h"

namespace photograph {

namespace {

kt::Refusal refuse(const char* reason, const std::string& message) {
  return kt::refusal(std::string("deblurImage:") + reason, message);
}

// An estimate comes from channel 0 alone and then serves all channels. validate and run both come
// through here, so the level that was checked is the level used.
double noiseOf(const DeblurRequest& q) {
  return q.noiseSigma.empty() ? estimateNoise(readChannel(q.blurred, 0)) : q.noiseSigma.value(0);
}

}  // namespace

kt::Refusal validate(const DeblurRequest& q) {
  if (kt::Refusal r = validateImage(q.blurred, "deblurImage")) return r;
  const HostArray& k = q.kernel;
  if (!(k.numeric && k.real && k.ndims() == 2 && !k.empty() && k.hasValues()))
    return refuse("kernel", "the kernel must be a real, non-empty 2-D matrix");
  double total = 0.0;
  bool fine = true;
  for (std::size_t i = 0; i < k.count(); ++i) {
    const double v = k.value(i);
    // Zeros are allowed inside the kernel. A NaN fails isfinite, and the sum must be positive
    // because run divides by it.
    fine = fine && std::isfinite(v) && v >= 0;
    total += v;
  }
  if (!fine || !(total > 0))
    return refuse("kernel", "the kernel must be finite and non-negative with a positive sum");
  const std::size_t side = std::max(k.dim(0), k.dim(1));
  const std::size_t H = q.blurred.dim(0), W = q.blurred.dim(1);
  // A 31 x 31 kernel needs a shorter image side of at least 93 pixels; 92 is refused.
  if (3 * side > std::min(H, W)) {
    char text[200];
    std::snprintf(text, sizeof text, "a %zu x %zu kernel is too large for a %zu x %zu image (at most a third of its side)",
                  k.dim(0), k.dim(1), H, W);
    return refuse("kernel", text);
  }
  // The test for empty comes first, so noiseOf can only estimate here; a given value is checked
  // just below before anything relies on it.
  if (q.noiseSigma.empty() && !std::isfinite(noiseOf(q)))
    return refuse("noiseEstimate", "the noise level cannot be estimated from this image (no 2 x 2 block of observed "
                                   "pixels): give it as 'noiseSigma'");
  if (!q.noiseSigma.empty() && !(q.noiseSigma.numeric && q.noiseSigma.real && q.noiseSigma.scalar() && q.noiseSigma.hasValues() &&
                                 q.noiseSigma.value(0) >= 0 && std::isfinite(q.noiseSigma.value(0))))
    return refuse("noiseSigma", "noiseSigma must be a real, finite number of 0 or more");
  if (!q.lambda.empty() && !(q.lambda.numeric && q.lambda.real && q.lambda.scalar() && q.lambda.hasValues() &&
                             q.lambda.value(0) > 0 && std::isfinite(q.lambda.value(0))))
    return refuse("lambda", "lambda must be a real, positive, finite number");
  if (!(q.alpha.numeric && q.alpha.real && q.alpha.scalar() && q.alpha.hasValues() && q.alpha.value(0) > 0 && q.alpha.value(0) <= 1))
    return refuse("alpha", "alpha must be a real number and lie in (0, 1]");
  if (!isWholeNumber(q.numIterations, 1))
    return refuse("numIterations", "numIterations must be a whole number of 1 or more");
  auto isFlag = [](const HostArray& v) {
    return v.dims.empty() || ((v.numeric || v.type == ElementType::logical) && v.scalar() && v.real && v.hasValues());
  };
  if (!isFlag(q.clip)) return refuse("clip", "clip must be true or false");
  if (!isFlag(q.verbose)) return refuse("verbose", "verbose must be true or false");
  return kt::accepted();
}

bool run(const DeblurRequest& q, void* sharp, DeblurControl& control) {
  const int channels = q.blurred.ndims() == 3 ? 3 : 1;
  const int kr = static_cast<int>(q.kernel.dim(0)), kc = static_cast<int>(q.kernel.dim(1));
  Image k(kr, kc);
  double total = 0.0;
  for (std::size_t i = 0; i < k.size(); ++i) total += (k.values[i] = q.kernel.value(i));
  for (double& v : k.values) v /= total;
  const double sigma = noiseOf(q);
  // With sigma 0.01 the default is 1e-5 + 3 * 0.0001 = 0.00031. The constant keeps lambda positive
  // when sigma is 0.
  const double lambda = q.lambda.empty() ? 1e-5 + 3.0 * sigma * sigma : q.lambda.value(0);
  const double alpha = q.alpha.value(0);
  // Capped while still a double, so a huge count cannot overflow the cast to int.
  const int iterations = static_cast<int>(std::min(q.numIterations.value(0), 1e6));
  const bool clip = q.clip.dims.empty() || q.clip.value(0) != 0.0;
  control.verbose = !q.verbose.dims.empty() && q.verbose.value(0) != 0.0;
  control.channels = channels;
  control.rows = static_cast<int>(q.blurred.dim(0));
  control.cols = static_cast<int>(q.blurred.dim(1));
  control.kernelRows = kr;
  control.kernelCols = kc;
  control.noiseSigma = sigma;
  const auto started = std::chrono::steady_clock::now();
  std::vector<Image> out(channels);
  RealTransforms transforms;
  // One channel after another, each in parallel inside (its passes and its
  // transforms), in the same grids: at most one channel's grids at once.
  DeconvolutionGrids grids;
  try {
    for (int c = 0; c < channels; ++c) {
      Image y = readChannel(q.blurred, c);
      Mask observed(y.rows, y.cols);
      // NaN marks a missing pixel; the mask is built before y is moved into deconvolve.
      for (std::size_t i = 0; i < y.size(); ++i) observed.values[i] = std::isnan(y.values[i]) ? 0 : 1;
      // Deconvolution overshoots at edges; each channel's own range bounds it.
      double low = std::numeric_limits<double>::infinity(), high = -low;
      for (std::size_t i = 0; i < y.size(); ++i)
        if (observed.values[i]) {
          low = std::min(low, y.values[i]);
          high = std::max(high, y.values[i]);
        }
      out[c] = deconvolve(std::move(y), observed, k, lambda, alpha, iterations, transforms, &control.stop, grids);
      if (clip)
        for (double& v : out[c].values) v = std::min(std::max(v, low), high);
      // Time since the start, not per channel: channels that take 2 s each leave 2, 4 and 6.
      control.seconds[c] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // The release store comes after the seconds are written, so a thread that loads the new
      // count with acquire also sees them.
      control.channelsDone.store(c + 1, std::memory_order_release);
    }
  } catch (const Stopped&) {
    // The output is written only after the last channel, so a stop leaves sharp untouched.
    return false;
  }
  writeInClassOf(q.blurred, out, sharp);
  return true;
}

// Counts channels from 0 but prints them from 1. Call it only for a channel that channelsDone
// already counts.
std::string channelLine(const DeblurControl& c, int channel) {
  char line[200];
  std::snprintf(line, sizeof line, "deblurImage: channel %d of %d (%d x %d, kernel %d x %d, noise sigma %.4f) in %.2f s",
                channel + 1, c.channels, c.rows, c.cols, c.kernelRows, c.kernelCols, c.noiseSigma, c.seconds[channel]);
  return line;
}

}  // namespace photograph
