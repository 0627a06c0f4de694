#include "KernelEstimate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernelChoice.h"
#include "photographImage.h"
#include "pyramid.h"
#include "realTransforms.h"
#include "refinement.h"
#include "spectrumEstimate.h"

namespace photograph {

namespace {

std::string format(const char* pattern, long long a, long long b = 0, long long c = 0, long long d = 0) {
  char text[400];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

kt::Refusal refuse(const char* reason, const std::string& message) {
  return kt::refusal(std::string("estimateKernel:") + reason, message);
}

}  // namespace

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
      !(q.noiseSigma.numeric && q.noiseSigma.scalar() && q.noiseSigma.hasValues() &&
        std::isfinite(q.noiseSigma.value(0)) && q.noiseSigma.value(0) >= 0))
    return refuse("noiseSigma", "noiseSigma must be a finite number of 0 or more");
  if (!isWholeNumber(q.numTries, 1)) return refuse("numTries", "numTries must be a whole number of 1 or more");
  if (!isWholeNumber(q.numStarts, 1)) return refuse("numStarts", "numStarts must be a whole number of 1 or more");
  if (!isWholeNumber(q.numIterations, 1))
    return refuse("numIterations", "numIterations must be a whole number of 1 or more");
  if (!q.scales.empty() && !isWholeNumber(q.scales, 1))
    return refuse("scales", "scales must be a whole number of 1 or more");
  if (!(q.maxSide.numeric && q.maxSide.scalar() && q.maxSide.hasValues() && q.maxSide.value(0) >= 4 * K))
    return refuse("maxSide", format("maxSide must be a number of at least 4 * kernelSize (%lld)",
                                    static_cast<long long>(4 * K)));
  if (!q.seed.empty() && !isWholeNumber(q.seed, 0)) return refuse("seed", "seed must be a whole number of 0 or more");
  if (!((q.verbose.numeric || q.verbose.type == ElementType::logical) && q.verbose.scalar()))
    return refuse("verbose", "verbose must be true or false");
  const HostArray& s = q.initialKernels;
  if (!s.empty()) {
    const std::size_t k = static_cast<std::size_t>(K);
    if (!(s.numeric && s.real && s.ndims() <= 3 && s.dim(0) == k && s.dim(1) == k && s.hasValues()))
      return refuse("initialKernels", format("initialKernels must be a real %lld x %lld x S array",
                                             static_cast<long long>(K), static_cast<long long>(K)));
    const std::size_t area = k * k;
    for (std::size_t first = 0; first < s.count(); first += area) {
      double total = 0.0;
      bool fine = true;
      for (std::size_t i = first; i < first + area; ++i) {
        const double v = s.value(i);
        fine = fine && std::isfinite(v) && v >= 0;
        total += v;
      }
      if (!fine || !(total > 0))
        return refuse("initialKernels", "every initial kernel must be finite and non-negative with a positive sum");
    }
  }
  return kt::accepted();
}

kt::Refusal validateRetrieval(const KernelEstimateRequest& q, const HostArray& P, const HostArray& w) {
  if (!q.initialKernels.empty()) {
    if (!P.empty() || !w.empty()) return refuse("inputs", "with initialKernels no retrieval is refined");
    return kt::accepted();
  }
  const std::size_t W = static_cast<std::size_t>(q.kernelSize.value(0)) + 2;
  if (!(P.type == ElementType::double_ && P.real && P.hasValues() && P.ndims() == 2 && P.dim(0) == P.dim(1) &&
        P.dim(0) >= W))
    return refuse("inputs", "the spectrum must be a real N x N double matrix holding the kernel window");
  double total = 0.0;
  for (std::size_t i = 0; i < P.count(); ++i) {
    if (!std::isfinite(P.value(i))) return refuse("inputs", "the spectrum must be finite");
    total += P.value(i);
  }
  if (!(total > 0)) return refuse("inputs", "the spectrum must have a positive sum");
  if (!(w.type == ElementType::double_ && w.real && w.hasValues() && w.ndims() <= 3 && w.dim(0) == W &&
        w.dim(1) == W))
    return refuse("inputs", "the median kernels must be a real (kernelSize + 2) square double array per try");
  return kt::accepted();
}

KernelEstimateInput readKernelEstimate(const KernelEstimateRequest& q) {
  KernelEstimateInput in;
  KernelEstimateSettings& s = in.settings;
  s.K = static_cast<int>(q.kernelSize.value(0));
  s.numTries = static_cast<int>(std::min(q.numTries.value(0), 2147483647.0));
  s.numStarts = static_cast<int>(std::min(q.numStarts.value(0), static_cast<double>(s.numTries)));
  s.numIterations = static_cast<int>(std::min(q.numIterations.value(0), 1e6));
  s.scales = q.scales.empty() ? 1 + std::max(0, static_cast<int>(std::round(2.0 * std::log2(s.K / 5.0))))
                              : static_cast<int>(std::min(q.scales.value(0), 64.0));
  s.maxSide = q.maxSide.value(0);
  s.seeded = !q.seed.empty();
  if (s.seeded) s.seed = static_cast<std::uint32_t>(std::min(q.seed.value(0), 4294967295.0));
  s.verbose = q.verbose.value(0) != 0.0;
  const std::size_t area = static_cast<std::size_t>(s.K) * s.K;
  for (std::size_t first = 0; first < q.initialKernels.count(); first += area) {
    Image k(s.K, s.K);
    double total = 0.0;
    for (std::size_t i = 0; i < area; ++i) total += (k.values[i] = q.initialKernels.value(first + i));
    for (double& v : k.values) v /= total;
    s.initialKernels.push_back(std::move(k));
  }
  in.y = readChannel(q.blurred, 0);
  if (q.blurred.ndims() == 3) {
    const Image g = readChannel(q.blurred, 1), b = readChannel(q.blurred, 2);
    for (std::size_t i = 0; i < in.y.size(); ++i)
      in.y.values[i] = 0.299 * in.y.values[i] + 0.587 * g.values[i] + 0.114 * b.values[i];
  }
  in.observed = Mask(in.y.rows, in.y.cols);
  for (std::size_t i = 0; i < in.y.size(); ++i) in.observed.values[i] = std::isnan(in.y.values[i]) ? 0 : 1;
  s.noiseGiven = !q.noiseSigma.empty();
  s.noiseSigma = s.noiseGiven ? q.noiseSigma.value(0) : photograph::estimateNoise(in.y);
  return in;
}

Image estimateSpectrum(const KernelEstimateInput& in, int& N) {
  const int K = in.settings.K;
  N = std::max(64, 2 * K + 2);
  RealTransforms transforms;
  return estimateSpectrum(in.y, in.observed, K, N, in.settings.noiseSigma, transforms);
}

namespace {

// The central part of at most maxSide x maxSide pixels, a band of half a
// kernel away from the borders: where a photograph was blurred circularly,
// its border pixels mix in the opposite side of the scene.
void refinementWindow(const KernelEstimateInput& in, int& firstRow, int& firstCol, int& rows, int& cols) {
  const int band = (in.settings.K + 1) / 2;
  const int innerRows = in.y.rows - 2 * band, innerCols = in.y.cols - 2 * band;
  rows = static_cast<int>(std::min<double>(innerRows, in.settings.maxSide));
  cols = static_cast<int>(std::min<double>(innerCols, in.settings.maxSide));
  firstRow = band + (innerRows - rows) / 2;
  firstCol = band + (innerCols - cols) / 2;
}

}  // namespace

void refinementScales(const KernelEstimateInput& in, std::vector<int>& rows, std::vector<int>& cols,
                      std::vector<int>& sides) {
  int r0, c0, H, W;
  refinementWindow(in, r0, c0, H, W);
  const int n = in.settings.scales;
  sides = scaleSizesFor(in.settings.K, n);
  rows.resize(n);
  cols.resize(n);
  for (int s = 0; s < n; ++s) {
    const double f = std::pow(std::sqrt(2.0), -(n - 1 - s));
    rows[s] = s == n - 1 ? H : std::max(1, static_cast<int>(std::round(H * f)));
    cols[s] = s == n - 1 ? W : std::max(1, static_cast<int>(std::round(W * f)));
  }
}

KernelEstimate refineKernel(const KernelEstimateInput& in, const Image& P, const double* windows, int numWindows,
                            const RefinementTuning& tuning, KernelEstimateControl& control) {
  const KernelEstimateSettings& s = in.settings;
  const int K = s.K;
  KernelEstimate out;
  Starts starts;
  if (windows == nullptr) {
    starts.kernels = s.initialKernels;
    starts.scores.assign(starts.kernels.size(), std::numeric_limits<double>::quiet_NaN());
  } else {
    const Ranking ranking = rankKernels(P, windows, K + 2, numWindows);
    starts = pickStarts(windows, K + 2, ranking, K, s.numStarts, tuning.copyLikeness);
  }
  for (std::size_t i = 0; i < starts.kernels.size(); ++i) {
    const Image& k = starts.kernels[i];
    Image turned(K, K);
    for (int c = 0; c < K; ++c)
      for (int r = 0; r < K; ++r) turned(r, c) = k(K - 1 - r, K - 1 - c);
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
  refinementScales(in, out.scaleRows, out.scaleCols, sides);
  control.scaleSeconds.assign(s.scales, 0.0);
  RealTransforms transforms;
  RefinementProgress progress{&control.stop, &control.scalesDone, &control.scaleSeconds};
  RefinementResult r =
      refine(y, observed, out.starts, K, s.scales, s.numIterations, tuning, transforms, progress);
  out.kernel = std::move(r.kernel);
  out.energies = std::move(r.energies);
  out.scaleSizes = std::move(r.scaleSizes);
  out.chosen = r.chosen;
  return out;
}

}  // namespace photograph
