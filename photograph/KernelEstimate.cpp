/*
 * Estimates the blur kernel of a photograph and judges how far the result can be relied on. run
 * reads an accepted request, derives a noise-corrected spectrum, runs the phase retrieval on it,
 * picks starting kernels from the tries' windows, refines them over several scales on one window
 * of the image, and forms a verdict. Given initial kernels replace the spectrum and retrieval
 * steps, and an image that shows no blur is answered at once with a point kernel. validate must
 * come first, because the later steps cast and divide without checking again. Progress is queued
 * as notes under a mutex for another thread to take, and a stop leaves run as a Stopped exception.
 */
#include "KernelEstimate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "RetrievalRequest.h"
#include "kernelChoice.h"
#include "kernelVerdict.h"
#include "photographImage.h"
#include "progressLines.h"
#include "pyramid.h"
#include "realTransforms.h"
#include "refinement.h"
#include "spectrumEstimate.h"

namespace photograph {

namespace {

// The pattern may hold at most four conversions, all %lld, since the arguments are passed as long
// long. Unused trailing arguments are ignored, and text beyond 399 characters is cut off.
std::string format(const char* pattern, long long a, long long b = 0, long long c = 0, long long d = 0) {
  char text[400];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

kt::Refusal refuse(const char* reason, const std::string& message) {
  return kt::refusal(std::string("estimateKernel:") + reason, message);
}


// The window of at most maxSide x maxSide pixels, a band of half a kernel
// away from the borders (where a photograph was blurred circularly, its
// border pixels mix in the opposite side of the scene), that holds the most
// usable edges: gradients well above the noise, each counted up to a cap,
// so that one high-contrast outline does not outweigh a region full of
// ordinary edges.  Or the region given ([firstRow firstColumn height width],
// counted from 1).
void chooseWindow(const Image& y, int K, double maxSide, double sigma, const HostArray& region, int& firstRow,
                  int& firstCol, int& rows, int& cols) {
  // The region counts from 1 while the results count from 0, hence the subtraction. Its bounds are
  // not tested here; validate has done that.
  if (!region.empty()) {
    firstRow = static_cast<int>(region.value(0)) - 1;
    firstCol = static_cast<int>(region.value(1)) - 1;
    rows = static_cast<int>(region.value(2));
    cols = static_cast<int>(region.value(3));
    return;
  }
  // For K = 31 the band is 16, so an image 1000 rows high leaves 968 inner rows.
  const int H = y.rows, W = y.cols, band = (K + 1) / 2;
  const int innerRows = H - 2 * band, innerCols = W - 2 * band;
  // Compared as doubles, because maxSide has no upper limit and might not fit an int.
  rows = static_cast<int>(std::min<double>(innerRows, maxSide));
  cols = static_cast<int>(std::min<double>(innerCols, maxSide));
  // The centred position, which is 1 wherever the window fills the inner area. It stands only when
  // there is nothing to search; otherwise the first candidate below replaces it, since any sum
  // beats minus infinity.
  int first[2] = {(innerRows - rows) / 2 + 1, (innerCols - cols) / 2 + 1};  // counted from 1
  if (rows < innerRows || cols < innerCols) {
    auto at = [&](int r, int c) { return std::isnan(y(r, c)) ? 0.0 : y(r, c); };
    // With sigma 0.01 the floor is 0.06: a gradient of 0.05 counts 0, one of 0.08 counts 0.08, and
    // one of 0.3 counts 0.1. With sigma 0.03 the floor is 0.18, above the cap, so whatever passes
    // counts 0.1.
    const double floor = std::max(6 * sigma, 0.01);
    // total(i, j): the usable edges of rows < i and columns < j, summed down
    // the columns first, then along the rows.
    Image total(H + 1, W + 1, 0.0);
    for (int c = 0; c < W; ++c)
      for (int r = 0; r < H; ++r) {
        double u = 0.0;
        // A pixel in the last row or column, or beside a missing one, has no full gradient and
        // counts 0.
        if (r + 1 < H && c + 1 < W && !std::isnan(y(r, c)) && !std::isnan(y(r + 1, c)) && !std::isnan(y(r, c + 1))) {
          const double g = std::abs(at(r, c + 1) - at(r, c)) + std::abs(at(r + 1, c) - at(r, c));
          u = g > floor ? std::min(g, 0.1) : 0.0;
        }
        total(r + 1, c + 1) = total(r, c + 1) + u;
      }
    // The first pass left running sums down each column. Adding the column to the left turns them
    // into sums over whole rectangles, so each candidate window below costs four lookups whatever
    // its size.
    for (int c = 1; c <= W; ++c)
      for (int r = 1; r <= H; ++r) total(r, c) += total(r, c - 1);
    // A sixteenth of the shorter window side, but at least 8: a side of 512 gives 32, a side of
    // 100 gives 8.
    const int step = std::max(8, static_cast<int>(std::round(std::min(rows, cols) / 16.0)));
    auto starts = [&](int last) {
      std::vector<int> v;
      for (int i = 1; i <= last; i += step) v.push_back(i);
      // Adds the position flush with the far edge, which the steps may miss: last = 20 with step 8
      // gives 1, 9, 17, 20. With last = 17 it repeats a value, which unique then removes.
      v.push_back(last);
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
      return v;
    };
    double best = -std::numeric_limits<double>::infinity();
    for (int r : starts(innerRows - rows + 1))
      for (int c : starts(innerCols - cols + 1)) {
        const int r1 = r + band, c1 = c + band;  // counted from 1, as total's indices are
        // The sum over rows r1 to r1 + rows - 1 and the matching columns: the large rectangle less
        // the strips above and to the left, plus the corner that was taken off twice.
        const double here = total(r1 + rows - 1, c1 + cols - 1) - total(r1 - 1, c1 + cols - 1) -
                            total(r1 + rows - 1, c1 - 1) + total(r1 - 1, c1 - 1);
        // The strict comparison keeps the first of equal windows, so the choice is repeatable.
        // validate and the refinement depend on that when each works the window out for itself.
        if (here > best) {
          best = here;
          first[0] = r;
          first[1] = c;
        }
      }
  }
  // Drops the count from 1 back to 0: first[0] = 1 with a band of 16 gives row 16.
  firstRow = band + first[0] - 1;
  firstCol = band + first[1] - 1;
}

// K x K x S kernels of a positive sum, none negative.
kt::Refusal validateKernelStack(const HostArray& s, int K, const char* reason) {
  const std::size_t k = static_cast<std::size_t>(K);
  // A plain K x K matrix passes as a stack of one, since fewer than three dimensions are allowed.
  if (!(s.numeric && s.real && s.ndims() <= 3 && s.dim(0) == k && s.dim(1) == k && s.hasValues()))
    return refuse(reason, format("initialKernels must be a real %lld x %lld x S array", K, K));
  const std::size_t area = k * k;
  // Each kernel is one run of K * K consecutive values. The sum is checked per kernel, because
  // readKernelEstimate divides each one by its own.
  for (std::size_t first = 0; first < s.count(); first += area) {
    double total = 0.0;
    bool fine = true;
    for (std::size_t i = first; i < first + area; ++i) {
      const double v = s.value(i);
      fine = fine && std::isfinite(v) && v >= 0;
      total += v;
    }
    if (!fine || !(total > 0))
      return refuse(reason, "every initial kernel must be finite and non-negative with a positive sum");
  }
  return kt::accepted();
}

// The photograph as one channel: RGB turned to luminance.
Image luminance(const HostArray& blurred) {
  Image y = readChannel(blurred, 0);
  if (blurred.ndims() == 3) {
    const Image g = readChannel(blurred, 1), b = readChannel(blurred, 2);
    // The weights add up to 1, so a grey pixel keeps its value. A NaN in one channel makes the sum
    // NaN, so a pixel counts as observed only when all three channels are.
    for (std::size_t i = 0; i < y.size(); ++i) y.values[i] = 0.299 * y.values[i] + 0.587 * g.values[i] + 0.114 * b.values[i];
  }
  return y;
}

}  // namespace

// The order matters: K is read only after kernelSize has passed, and the tests on the pixels, the
// noise level and the window come last because they use the settings checked before them.
kt::Refusal validate(const KernelEstimateRequest& q) {
  if (kt::Refusal r = validateImage(q.blurred, "estimateKernel")) return r;
  if (!isWholeNumber(q.kernelSize, 3)) return refuse("kernelSize", "kernelSize must be a whole number of 3 or more");
  const double K = q.kernelSize.value(0);
  const double H = static_cast<double>(q.blurred.dim(0)), W = static_cast<double>(q.blurred.dim(1));
  if (std::min(H, W) < 4 * K)
    return refuse("kernelSize", format("kernelSize %lld is too large for a %lld x %lld image: the image must be at "
                                       "least 4 kernel sizes (%lld pixels) on each side",
                                       static_cast<long long>(K), static_cast<long long>(H),
                                       static_cast<long long>(W), static_cast<long long>(4 * K)));
  if (!q.noiseSigma.empty() &&
      !(q.noiseSigma.numeric && q.noiseSigma.real && q.noiseSigma.scalar() && q.noiseSigma.hasValues() &&
        std::isfinite(q.noiseSigma.value(0)) && q.noiseSigma.value(0) >= 0))
    return refuse("noiseSigma", "noiseSigma must be a real, finite number of 0 or more");
  if (!isWholeNumber(q.numTries, 1)) return refuse("numTries", "numTries must be a whole number of 1 or more");
  if (!isWholeNumber(q.numStarts, 1)) return refuse("numStarts", "numStarts must be a whole number of 1 or more");
  if (!isWholeNumber(q.numIterations, 1))
    return refuse("numIterations", "numIterations must be a whole number of 1 or more");
  if (!q.scales.empty() && !isWholeNumber(q.scales, 1))
    return refuse("scales", "scales must be a whole number of 1 or more");
  // Past the scale that takes the kernel to 3 pixels it stays at 3 while
  // the image shrinks to nothing.
  const double mostScales = 1 + std::floor(2 * std::log2(K / 3));
  if (!q.scales.empty() && q.scales.value(0) > mostScales)
    return refuse("scales", format("scales %lld is more than kernelSize %lld can use: at most %lld, since a further "
                                   "scale would take the kernel below 3 pixels",
                                   static_cast<long long>(q.scales.value(0)), static_cast<long long>(K),
                                   static_cast<long long>(mostScales)));
  if (!(q.maxSide.numeric && q.maxSide.real && q.maxSide.scalar() && q.maxSide.hasValues() && q.maxSide.value(0) >= 4 * K))
    return refuse("maxSide", format("maxSide must be a number of at least 4 * kernelSize (%lld)",
                                    static_cast<long long>(4 * K)));
  if (!q.seed.empty() && !isWholeNumber(q.seed, 0)) return refuse("seed", "seed must be a whole number of 0 or more");
  // The retrieval's seed is 32 bits: a larger one would be refused there,
  // under its own name.
  if (!q.seed.empty() && q.seed.value(0) > 4294967295.0)
    return refuse("seed", "seed must be a whole number from 0 to 4294967295");
  if (!((q.verbose.numeric || q.verbose.type == ElementType::logical) && q.verbose.scalar() && q.verbose.real))
    return refuse("verbose", "verbose must be true or false");
  if (!q.region.empty()) {
    const HostArray& g = q.region;
    bool fine = g.numeric && g.real && g.count() == 4 && g.hasValues();
    // Values are read only while fine holds, so never from an array of the wrong count. A NaN
    // differs from its own truncation and is refused here.
    for (std::size_t i = 0; fine && i < 4; ++i) fine = g.value(i) == std::trunc(g.value(i));
    // The last row is firstRow + height - 1, so a region that starts at 1 with the full height H
    // is just inside.
    fine = fine && g.value(0) >= 1 && g.value(1) >= 1 && g.value(2) >= 4 * K && g.value(3) >= 4 * K &&
           g.value(0) + g.value(2) - 1 <= H && g.value(1) + g.value(3) - 1 <= W;
    if (!fine)
      return refuse("region", format("region must be [firstRow firstColumn height width], whole numbers, inside the "
                                     "%lld x %lld image, at least 4 * kernelSize (%lld) pixels high and wide",
                                     static_cast<long long>(H), static_cast<long long>(W),
                                     static_cast<long long>(4 * K)));
  }
  if (!q.initialKernels.empty())
    if (kt::Refusal r = validateKernelStack(q.initialKernels, static_cast<int>(K), "initialKernels")) return r;
  // The spectrum and the refinement both work on pixels observed together
  // with their right and lower neighbours: at least as many as the smallest
  // image accepted holds.
  const Image y = luminance(q.blurred);
  long long usable = 0;
  for (int c = 0; c + 1 < y.cols; ++c)
    for (int r = 0; r + 1 < y.rows; ++r)
      usable += !std::isnan(y(r, c)) && !std::isnan(y(r + 1, c)) && !std::isnan(y(r, c + 1));
  // kernelSize 25 gives a side of 100, so 10000 usable pixels are needed.
  const long long side = static_cast<long long>(4 * K);
  if (usable < side * side)
    return refuse("missing", format("only %lld pixels of the %lld x %lld image are observed with their right and "
                                    "lower neighbours; ", usable, static_cast<long long>(H), static_cast<long long>(W)) +
                                 format("kernelSize %lld needs %lld (a %lld x %lld image's worth)",
                                        static_cast<long long>(K), side * side, side, side));
  const double sigma = q.noiseSigma.empty() ? photograph::estimateNoise(y) : q.noiseSigma.value(0);
  if (!std::isfinite(sigma))
    return refuse("noiseEstimate", "the noise level cannot be estimated from this image (no 2 x 2 block of observed "
                                   "pixels): give it as 'noiseSigma'");
  // The refinement fits the kernel's K^2 pixels to its window alone: it
  // needs at least as many observed there with their neighbours.
  int r0, c0, rows, cols;
  // Takes the same inputs as refinementWindow will later, so the window tested here is the one
  // that gets refined.
  chooseWindow(y, static_cast<int>(K), q.maxSide.value(0), sigma, q.region, r0, c0, rows, cols);
  long long inWindow = 0;
  // The neighbours must lie inside the window too, so its last row and column add nothing: a full
  // 100 x 100 window counts 99 * 99 = 9801.
  for (int c = c0; c + 1 < c0 + cols; ++c)
    for (int r = r0; r + 1 < r0 + rows; ++r)
      inWindow += !std::isnan(y(r, c)) && !std::isnan(y(r + 1, c)) && !std::isnan(y(r, c + 1));
  if (inWindow < static_cast<long long>(K * K))
    return refuse("missing", format("only %lld pixels of the %lld x %lld window of the image that the refinement "
                                    "works on (maxSide or region) are observed with their right and lower "
                                    "neighbours; the kernel's %lld pixels need at least as many",
                                    inWindow, rows, cols, static_cast<long long>(K * K)));
  return kt::accepted();
}

// Turns an accepted request into plain numbers and images. Counts are capped while still doubles
// so that the casts to int stay in range.
KernelEstimateInput readKernelEstimate(const KernelEstimateRequest& q) {
  KernelEstimateInput in;
  KernelEstimateSettings& s = in.settings;
  s.K = static_cast<int>(q.kernelSize.value(0));
  s.numTries = static_cast<int>(std::min(q.numTries.value(0), 2147483647.0));
  // A try yields one window, so asking for more starts than tries is cut down to the number of
  // tries.
  s.numStarts = static_cast<int>(std::min(q.numStarts.value(0), static_cast<double>(s.numTries)));
  s.numIterations = static_cast<int>(std::min(q.numIterations.value(0), 1e6));
  // The default adds two scales for each doubling of K beyond 5: K = 31 gives round(5.26) = 5 and
  // so 6 scales, K = 5 gives 1. The max keeps K = 3, where the rounded term is -1, at 1 scale.
  s.scales = q.scales.empty() ? 1 + std::max(0, static_cast<int>(std::round(2.0 * std::log2(s.K / 5.0))))
                              : static_cast<int>(std::min(q.scales.value(0), 64.0));
  s.maxSide = q.maxSide.value(0);
  s.seeded = !q.seed.empty();
  if (s.seeded) s.seed = static_cast<std::uint32_t>(q.seed.value(0));
  s.verbose = q.verbose.value(0) != 0.0;
  const std::size_t area = static_cast<std::size_t>(s.K) * s.K;
  for (std::size_t first = 0; first < q.initialKernels.count(); first += area) {
    Image k(s.K, s.K);
    double total = 0.0;
    // Stores and sums in one pass. The division is sound because validate refused stacks with a
    // sum that is not positive.
    for (std::size_t i = 0; i < area; ++i) total += (k.values[i] = q.initialKernels.value(first + i));
    for (double& v : k.values) v /= total;
    s.initialKernels.push_back(std::move(k));
  }
  in.y = luminance(q.blurred);
  in.observed = Mask(in.y.rows, in.y.cols);
  // Taken from the luminance, so a pixel missing in one colour channel is masked out altogether.
  for (std::size_t i = 0; i < in.y.size(); ++i) in.observed.values[i] = std::isnan(in.y.values[i]) ? 0 : 1;
  in.region = q.region;
  s.noiseGiven = !q.noiseSigma.empty();
  s.noiseSigma = s.noiseGiven ? q.noiseSigma.value(0) : photograph::estimateNoise(in.y);
  return in;
}

bool showsNoBlur(const KernelEstimateInput& in) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t i = 0; i < in.y.size(); ++i)
    if (in.observed.values[i]) {
      low = std::min(low, in.y.values[i]);
      high = std::max(high, in.y.values[i]);
    }
  // A range of 1e-10 or less counts as constant. With no observed pixel the difference is minus
  // infinity, which also gives true.
  return !(high - low > 1e-10);
}

// Three outcomes: a usable spectrum, a point kernel for an image without blur, or a refusal when
// the given noise level swallows the whole spectrum.
SpectrumOutcome estimateSpectrum(const KernelEstimateInput& in) {
  SpectrumOutcome out;
  if (showsNoBlur(in)) {
    out.pointKernel = true;
    return out;
  }
  const int K = in.settings.K;
  // Even, and at least 64: K = 31 gives exactly 64, K = 40 gives 82. The autocorrelation of a
  // K-wide kernel spans 2K - 1 pixels, so it fits without wrapping round.
  const int N = std::max(64, 2 * K + 2);
  RealTransforms transforms;
  out.spectrum = estimateSpectrum(in.y, in.observed, K, N, in.settings.noiseSigma, transforms);
  bool anyPositive = false;
  for (double v : out.spectrum.values) anyPositive = anyPositive || v > 0;
  if (!anyPositive) {
    // Nothing is left once the noise is taken off: noise alone shows no blur.
    if (in.settings.noiseGiven) {
      char text[200];
      std::snprintf(text, sizeof text, "noiseSigma %g leaves nothing of the image's spectrum: the image varies less "
                    "than noise of that level would", in.settings.noiseSigma);
      out.refusal = refuse("noiseSigma", text);
    }
    // Set beside a refusal as well, so a caller must look at the refusal first, as run does.
    out.pointKernel = true;
  }
  return out;
}

namespace {

// Recomputed on each call rather than stored; equal input gives an equal window, so
// refinementScales and refineKernel agree on it.
void refinementWindow(const KernelEstimateInput& in, int& firstRow, int& firstCol, int& rows, int& cols) {
  chooseWindow(in.y, in.settings.K, in.settings.maxSide, in.settings.noiseSigma, in.region, firstRow, firstCol, rows,
               cols);
}

}  // namespace

Starts givenStarts(const KernelEstimateInput& input, const std::vector<Image>& kernels) {
  Starts given;
  // An empty list selects the kernels of the request, which readKernelEstimate has already scaled
  // to sum 1. Kernels passed in are copied and scaled here, and each needs a positive sum.
  if (kernels.empty()) {
    given.kernels = input.settings.initialKernels;
  } else {
    for (const Image& start : kernels) {
      Image k = start;
      double total = 0.0;
      for (double v : k.values) total += v;
      for (double& v : k.values) v /= total;
      given.kernels.push_back(std::move(k));
    }
  }
  // NaN means not scored. A caller that has a ranking puts its scores back afterwards.
  given.scores.assign(given.kernels.size(), std::numeric_limits<double>::quiet_NaN());
  return given;
}

// Gives the image and kernel sizes of each scale, coarsest first, full size last. The kernel sides
// start from the wider refinement side, not from K.
void refinementScales(const KernelEstimateInput& in, const RefinementTuning& tuning, std::vector<int>& rows,
                      std::vector<int>& cols, std::vector<int>& sides) {
  int r0, c0, H, W;
  refinementWindow(in, r0, c0, H, W);
  const int n = in.settings.scales;
  sides = scaleSizesFor(refinementSide(in.settings.K, tuning), n);
  rows.resize(n);
  cols.resize(n);
  for (int s = 0; s < n; ++s) {
    // With n = 3 the factors are 0.5, 0.707 and 1, so a height of 400 becomes 200, 283 and 400.
    // The last scale takes H and W directly, free of rounding, and the max keeps the others at one
    // pixel or more.
    const double f = std::pow(std::sqrt(2.0), -(n - 1 - s));
    rows[s] = s == n - 1 ? H : std::max(1, static_cast<int>(std::round(H * f)));
    cols[s] = s == n - 1 ? W : std::max(1, static_cast<int>(std::round(W * f)));
  }
}

Starts chooseStarts(const KernelEstimateInput& in, const Image& P, const double* windows, int numWindows,
                    const RefinementTuning& tuning) {
  const int K = in.settings.K;
  // The windows are read as squares of side K + 2, stored one after another, while the starts come
  // out with side K. The buffer must therefore hold numWindows * (K + 2) * (K + 2) values.
  const Ranking ranking = rankKernels(P, windows, K + 2, numWindows);
  return pickStarts(windows, K + 2, ranking, K, in.settings.numStarts, tuning.copyLikeness);
}

// Refines each start together with its copy turned by half a circle. The magnitude of a spectrum
// is the same for both, so only the fit to the image itself can tell which orientation is right.
KernelEstimate refineKernel(const KernelEstimateInput& in, const Starts& starts, const RefinementTuning& tuning,
                            KernelEstimateControl& control) {
  const KernelEstimateSettings& s = in.settings;
  const int K = s.K;
  KernelEstimate out;
  for (std::size_t i = 0; i < starts.kernels.size(); ++i) {
    const Image& k = starts.kernels[i];
    Image turned(K, K);
    for (int c = 0; c < K; ++c)
      for (int r = 0; r < K; ++r) turned(r, c) = k(K - 1 - r, K - 1 - c);
    // Start i lands at index 2i and its turned copy at 2i + 1, both with the same score. The
    // widened list below keeps this order.
    out.starts.push_back(k);
    out.starts.push_back(std::move(turned));
    out.startScores.push_back(starts.scores[i]);
    out.startScores.push_back(starts.scores[i]);
  }
  int r0, c0, H, W;
  refinementWindow(in, r0, c0, H, W);
  Image y(H, W);
  Mask observed(H, W);
  for (int c = 0; c < W; ++c)
    for (int r = 0; r < H; ++r) {
      y(r, c) = in.y(r0 + r, c0 + c);
      observed(r, c) = in.observed(r0 + r, c0 + c);
    }
  std::vector<int> sides;
  refinementScales(in, tuning, out.scaleRows, out.scaleCols, sides);
  // Sized before refine is handed a pointer to it; catchUp reads a slot only once scalesDone
  // counts that scale.
  control.scaleSeconds.assign(s.scales, 0.0);
  RealTransforms transforms;
  RefinementProgress progress{&control.stop, &control.scalesDone, &control.scaleSeconds};
  // Refined on a wider window, each start at its centre; cut back to K
  // around the result's centroid.
  const int Kr = refinementSide(K, tuning);
  std::vector<Image> widened;
  for (const Image& k : out.starts) {
    Image w(Kr, Kr, 0.0);
    // Centres the start in the wider square: K = 31 in Kr = 37 leaves a margin of 3. Kr must not
    // be smaller than K, or the offset would turn negative.
    const int o = (Kr - K) / 2;
    for (int c = 0; c < K; ++c)
      for (int r = 0; r < K; ++r) w(o + r, o + c) = k(r, c);
    widened.push_back(std::move(w));
  }
  RefinementResult r =
      refine(y, observed, widened, Kr, s.scales, s.numIterations, s.noiseSigma, tuning, transforms, progress);
  out.kernel = centreKernel(r.kernel, K);
  // Cutting the wide kernel back to K can drop some of its weight, so the sum is brought to 1
  // again.
  double total = 0.0;
  for (double v : out.kernel.values) total += v;
  for (double& v : out.kernel.values) v /= total;
  out.energies = std::move(r.energies);
  out.scaleSizes = std::move(r.scaleSizes);
  out.chosen = r.chosen;
  // Stored as first row and column counted from 1, then height and width. judgeEstimate takes the
  // 1 off again.
  out.window = {r0 + 1, c0 + 1, H, W};
  return out;
}

// ---- the progress lines --------------------------------------------------

void KernelEstimateControl::catchUp() {
  // The caller must hold mutex_: it is a plain std::mutex, so locking again here would deadlock.
  // The acquire load is meant to make the seconds of the counted scales visible before they are
  // read.
  const int done = scalesDone.load(std::memory_order_acquire);
  // Continues from the last scale shown, so each gets one line. Until showScales has set the
  // sizes, sides_ is empty and nothing is queued.
  for (; scalesShown_ < done && scalesShown_ < static_cast<int>(sides_.size()); ++scalesShown_) {
    char line[160];
    std::snprintf(line, sizeof line, "estimateKernel: scale %d of %d (kernel %d, image %d x %d), %.2f s",
                  scalesShown_ + 1, static_cast<int>(sides_.size()), sides_[scalesShown_], rows_[scalesShown_],
                  cols_[scalesShown_], scaleSeconds[scalesShown_]);
    notes_.push_back({Note::line, line, 0});
  }
}

void KernelEstimateControl::note(Note::Kind kind, std::int64_t count) {
  // Lines of scales already finished go in first, so that a marker never overtakes them. As with
  // catchUp, the caller holds mutex_.
  catchUp();
  notes_.push_back({kind, {}, count});
}

std::vector<KernelEstimateControl::Note> KernelEstimateControl::takeNotes() {
  const std::lock_guard<std::mutex> hold(mutex_);
  // Set only between showRetrieval and endRetrieval. tickLine is called under the mutex, so
  // endRetrieval cannot return while the object is still in use here.
  if (retrievalLines_ != nullptr) {
    std::string line = retrievalLines_->tickLine();
    if (!line.empty()) notes_.push_back({Note::tick, std::move(line), 0});
  }
  catchUp();
  std::vector<Note> due;
  // The swap hands over the queue and leaves it empty, so each note is delivered once.
  due.swap(notes_);
  return due;
}

// Keeps lines and ticks and drops the begin and end markers. Since it drains the same queue, a
// consumer that needs the markers must use takeNotes instead.
std::vector<std::string> KernelEstimateControl::takeLines() {
  std::vector<std::string> lines;
  for (Note& n : takeNotes())
    if (n.kind == Note::line || n.kind == Note::tick) lines.push_back(std::move(n.text));
  return lines;
}

void KernelEstimateControl::say(std::string line) {
  const std::lock_guard<std::mutex> hold(mutex_);
  catchUp();
  notes_.push_back({Note::line, std::move(line), 0});
}

void KernelEstimateControl::showScales(const std::vector<int>& rows, const std::vector<int>& cols,
                                       const std::vector<int>& sides) {
  // To be called before the refinement starts: note runs catchUp first, so a scale already
  // finished would have its line placed ahead of the begin marker.
  const std::lock_guard<std::mutex> hold(mutex_);
  rows_ = rows;
  cols_ = cols;
  sides_ = sides;
  scalesShown_ = 0;
  note(Note::scalesBegin, static_cast<std::int64_t>(sides.size()));
}

void KernelEstimateControl::endScales() {
  const std::lock_guard<std::mutex> hold(mutex_);
  note(Note::scalesEnd, scalesDone.load(std::memory_order_acquire));
}

void KernelEstimateControl::showRetrieval(kelvane::ProgressLines* lines, std::int64_t totalIterations) {
  const std::lock_guard<std::mutex> hold(mutex_);
  // The pointer is borrowed, not owned; the object must live until endRetrieval has taken it back.
  retrievalLines_ = lines;
  note(Note::triesBegin, totalIterations);
}

void KernelEstimateControl::endRetrieval() {
  const std::lock_guard<std::mutex> hold(mutex_);
  // A second call, or one without a retrieval on show, does nothing, so no end marker is queued
  // twice. Once this returns, the caller may destroy the ProgressLines object.
  if (retrievalLines_ == nullptr) return;
  retrievalLines_ = nullptr;
  note(Note::triesEnd, retrieval.iterationsDone.load(std::memory_order_relaxed));
}

// ---- the whole estimate ---------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The point kernel at the centre, as the answer for an image that shows no
// blur: both orientations of it as the candidates, nothing refined.
void answerPoint(int K, KernelEstimateResult& result) {
  Image point(K, K, 0.0);
  // For odd K this is the exact centre, index 2 for K = 5. For even K it is the pixel just past
  // the middle, index 2 for K = 4.
  point(K / 2, K / 2) = 1.0;
  KernelEstimate& e = result.estimate;
  e.kernel = point;
  e.starts = {point, point};
  e.startScores.assign(2, std::numeric_limits<double>::quiet_NaN());
  e.chosen = 0;
  result.showsNoBlur = true;
  result.verdict = noBlurVerdict();
  result.spectrumSeconds = result.retrievalSeconds = result.refinementSeconds = result.verdictSeconds = 0.0;
}

// The attribute lets the compiler check the arguments against the pattern, which a variadic
// function would otherwise leave unchecked. Output beyond 299 characters is cut off.
std::string line(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* pattern, ...) {
  char text[300];
  va_list values;
  va_start(values, pattern);
  std::vsnprintf(text, sizeof text, pattern, values);
  va_end(values);
  return text;
}

// The retrieval's tries on the spectrum, as Kelvane(P, K, numTries, 600,
// 'verbose', verbose[, 'seed', seed]) runs them: their median windows, or
// the retrieval core's refusal.
kt::Refusal retrieve(const KernelEstimateRequest& q, const KernelEstimateInput& in, const Image& P,
                     std::vector<double>& medianWindows, int& numWindows, KernelEstimateControl& control) {
  kelvane::RetrievalRequest request;
  // The number of tries goes in as the request gave it, not as capped in the settings, so the
  // retrieval's own validation judges the original value. The same holds for the seed.
  request.inputs = {kt::Argument::matrix(P.data(), static_cast<std::size_t>(P.rows), static_cast<std::size_t>(P.cols)),
                    kt::Argument::number(in.settings.K), kt::Argument::number(q.numTries.value(0)),
                    kt::Argument::number(600)};
  request.addOption("verbose", kt::Argument::flag(in.settings.verbose));
  if (in.settings.seeded) request.addOption("seed", kt::Argument::number(q.seed.value(0)));
  // Zero or less adds no option and leaves the thread count to the retrieval.
  if (q.numThreads > 0) request.addOption("numThreads", kt::Argument::number(q.numThreads));
  kelvane::RetrievalSettings settings;
  if (kt::Refusal refusal = kelvane::validate(request, settings)) return refusal;
  // run fills both sets of windows, but only the medians are used; this buffer is dropped on
  // return.
  std::vector<double> last(settings.outputElements());
  medianWindows.assign(settings.outputElements(), 0.0);
  numWindows = settings.numTries;
  std::unique_ptr<kelvane::ProgressLines> lines;
  if (settings.verbose) {
    lines = std::make_unique<kelvane::ProgressLines>(settings, control.retrieval);
    // The start line is queued before the lines object is attached, so no tick can come ahead of
    // it.
    control.say(lines->startLine());
    control.showRetrieval(lines.get(), static_cast<std::int64_t>(settings.numTries) * settings.options.numIterations);
  }
  try {
    kelvane::run(settings, last.data(), medianWindows.data(), control.retrieval);
  } catch (...) {
    if (lines) {
      // The object has to be detached before the exception destroys it, since a thread in
      // takeNotes could otherwise still call it.
      control.endRetrieval();
      control.say(lines->failedLine());
    }
    throw;
  }
  // A stopped retrieval can return normally with unfinished windows. The flag is read once so that
  // the closing line and the throw agree, and the throw keeps those windows from being ranked.
  const bool stopped = control.stop.load(std::memory_order_relaxed);
  if (lines) {
    control.endRetrieval();
    control.say(lines->finishLine(stopped));
  }
  if (stopped) throw Stopped();
  return kt::accepted();
}

}  // namespace

// Collects diagnostics in two steps, first from the kernel and the spectrum, then from how the
// kernel explains held-back pixels, and measures them against the limits. The spectrum is a
// default-constructed Image when run worked from given kernels.
KernelVerdict judgeEstimate(const KernelEstimateInput& in, const KernelEstimate& estimate, const Image& spectrum,
                            const VerdictLimits& limits, const std::atomic<bool>* stop) {
  KernelDiagnostics diagnostics = judgeKernel(estimate.kernel, spectrum);
  // The held-back pixels' test, on the window the kernel was refined on.
  const std::vector<int>& w = estimate.window;
  Image y(w[2], w[3]);
  Mask observed(w[2], w[3]);
  for (int c = 0; c < w[3]; ++c)
    for (int r = 0; r < w[2]; ++r) {
      y(r, c) = in.y(w[0] - 1 + r, w[1] - 1 + c);
      observed(r, c) = in.observed(w[0] - 1 + r, w[1] - 1 + c);
    }
  judgeHeldBack(estimate.kernel, y, observed, in.settings.noiseSigma, diagnostics, stop);
  return verdictOf(diagnostics, limits);
}

// Ends in one of three ways: a refusal, an accepted result, or an exception, which is Stopped when
// the control asked for an end.
kt::Refusal run(const KernelEstimateRequest& q, KernelEstimateResult& result, KernelEstimateControl& control) {
  Clock::time_point t = Clock::now();
  const KernelEstimateInput in = readKernelEstimate(q);
  const KernelEstimateSettings& s = in.settings;
  const bool retrieving = s.initialKernels.empty();
  SpectrumOutcome outcome;
  if (retrieving)
    outcome = estimateSpectrum(in);
  else
    outcome.pointKernel = showsNoBlur(in);
  // Tested before pointKernel because estimateSpectrum sets both when a given noise level leaves
  // nothing.
  if (outcome.refusal) return outcome.refusal;
  result.spectrum = std::move(outcome.spectrum);
  result.noiseSigma = s.noiseSigma;
  if (outcome.pointKernel) {
    answerPoint(s.K, result);
    return kt::accepted();
  }
  if (control.stop.load(std::memory_order_relaxed)) throw Stopped();

  Starts starts;
  if (retrieving) {
    result.spectrumSeconds = since(t);
    if (s.verbose)
      control.say(line("estimateKernel: spectrum %d x %d estimated (noise sigma %.4f) in %.2f s", result.spectrum.rows,
                       result.spectrum.cols, s.noiseSigma, result.spectrumSeconds));
    t = Clock::now();
    std::vector<double> windows;
    int numWindows = 0;
    if (kt::Refusal refusal = retrieve(q, in, result.spectrum, windows, numWindows, control)) return refusal;
    const Starts chosen = chooseStarts(in, result.spectrum, windows.data(), numWindows, q.tuning);
    // Each scaled to sum 1 once more, as the starts have always reached the
    // refinement.
    starts = givenStarts(in, chosen.kernels);
    // givenStarts has reset the scores to NaN. It keeps the order of the kernels, so the ranking's
    // scores still match them one to one.
    starts.scores = chosen.scores;
    result.retrievalSeconds = since(t);
    if (s.verbose)
      control.say(line("estimateKernel: Kelvane, %.0f tries, best fit %.3f, %d starts, in %.2f s", q.numTries.value(0),
                       starts.scores.empty() ? std::numeric_limits<double>::quiet_NaN() : starts.scores[0],
                       static_cast<int>(starts.kernels.size()), result.retrievalSeconds));
  } else {
    // No retrieval ran, so the scores stay NaN and the spectrum and retrieval times are not set
    // here.
    starts = givenStarts(in, {});
  }

  t = Clock::now();
  std::vector<int> rows, cols, sides;
  // Worked out ahead of refineKernel, which computes the same sizes again for its result, because
  // the progress lines need them before the first scale ends.
  refinementScales(in, q.tuning, rows, cols, sides);
  if (s.verbose) control.showScales(rows, cols, sides);
  result.estimate = refineKernel(in, starts, q.tuning, control);
  result.refinementSeconds = since(t);
  // Queues the lines of scales not yet shown and then the end marker, so both precede the summary
  // line below.
  if (s.verbose) control.endScales();

  t = Clock::now();
  result.verdict = judgeEstimate(in, result.estimate, result.spectrum, q.verdictLimits, &control.stop);
  result.verdictSeconds = since(t);
  if (s.verbose)
    control.say(line("estimateKernel: refinement over %d scales in %.2f s",
                     static_cast<int>(result.estimate.scaleSizes.size()), result.refinementSeconds));
  return kt::accepted();
}

}  // namespace photograph
