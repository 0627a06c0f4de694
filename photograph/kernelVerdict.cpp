/*
 * Measures how far an estimated blur kernel can be believed and turns the measurements into a
 * verdict in words. judgeKernel starts a fresh KernelDiagnostics from the kernel and the spectrum
 * estimate, and judgeHeldBack writes its two prediction errors into an existing one. verdictOf
 * then only compares those numbers with the limits, so both have to run before it; a measurement
 * left NaN is passed over rather than counted against the kernel. noBlurVerdict bypasses the
 * measurements altogether.
 */
#include "kernelVerdict.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <tbb/parallel_for.h>

#include "deconvolution.h"
#include "largeBlocks.h"
#include "realTransforms.h"

namespace photograph {

namespace {

// |DFT|^2 of the kernel zero-padded to N x N, centred (the zero frequency at
// row and column N/2, counted from 0, as fftshift puts it), by a direct
// transform along each side in turn.
Image kernelPowerSpectrum(const Image& k, int N) {
  const double pi = std::acos(-1.0);
  std::vector<double> c(N), s(N);
  for (int i = 0; i < N; ++i) {
    c[i] = std::cos(2 * pi * i / N);
    s[i] = -std::sin(2 * pi * i / N);
  }
  // Along the columns of each kernel row: K x N.
  kt::BlockVector<double> re(static_cast<std::size_t>(k.rows) * N), im(re.size());
  for (int r = 0; r < k.rows; ++r)
    for (int v = 0; v < N; ++v) {
      double a = 0.0, b = 0.0;
      for (int col = 0; col < k.cols; ++col) {
        // The angle depends only on col * v modulo N, so one period of the tables serves every
        // product: with N = 8, col = 3 and v = 5, entry 15 % 8 = 7 is read. The product is formed
        // in 64 bits so that it cannot overflow an int.
        const int t = static_cast<int>((static_cast<long long>(col) * v) % N);
        a += k(r, col) * c[t];
        b += k(r, col) * s[t];
      }
      re[r + static_cast<std::size_t>(k.rows) * v] = a;
      im[r + static_cast<std::size_t>(k.rows) * v] = b;
    }
  Image P(N, N);
  const int half = N / 2;
  for (int v = 0; v < N; ++v)
    for (int u = 0; u < N; ++u) {
      double a = 0.0, b = 0.0;
      for (int r = 0; r < k.rows; ++r) {
        const int t = static_cast<int>((static_cast<long long>(r) * u) % N);
        const double x = re[r + static_cast<std::size_t>(k.rows) * v], y = im[r + static_cast<std::size_t>(k.rows) * v];
        a += x * c[t] - y * s[t];
        b += x * s[t] + y * c[t];
      }
      // Adding half modulo N moves frequency 0 to the centre: for N = 8, u = 0 lands in row 4 and
      // u = 5 in row 1. The kernel sits in the grid's corner, but its position changes only the
      // phase, which the squared magnitude drops.
      P((u + half) % N, (v + half) % N) = a * a + b * b;
    }
  return P;
}

double total(const Image& a) {
  double sum = 0.0;
  for (double v : a.values) sum += v;
  return sum;
}

// The pattern must hold exactly one conversion for a double, with a literal percent sign doubled.
// Text beyond 299 characters is cut off.
std::string format(const char* pattern, double value) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// x blurred by k (its centre at floor(size / 2)), as conv2(x, k, 'same'),
// at one pixel inside x's border.
double blurredAt(const Image& x, const Image& k, int r, int c) {
  const int cr = k.rows / 2, cc = k.cols / 2;
  double sum = 0.0;
  for (int j = 0; j < k.cols; ++j)
    for (int i = 0; i < k.rows; ++i) sum += k(i, j) * x(r + cr - i, c + cc - j);
  return sum;
}

}  // namespace

void judgeHeldBack(const Image& kernel, const Image& window, const Mask& windowObserved, double noiseSigma,
                   KernelDiagnostics& d, const std::atomic<bool>* stop) {
  const int K = std::max(kernel.rows, kernel.cols);
  const int H = std::min(window.rows, heldBackSide), W = std::min(window.cols, heldBackSide);
  if (H < 4 * K || W < 4 * K) return;
  const int r0 = (window.rows - H) / 2, c0 = (window.cols - W) / 2;
  Image y(H, W);
  Mask observed(H, W), held(H, W, 0);
  for (int c = 0; c < W; ++c)
    for (int r = 0; r < H; ++r) {
      y(r, c) = window(r0 + r, c0 + c);
      observed(r, c) = windowObserved(r0 + r, c0 + c);
    }
  // A fixed pattern (a linear congruential sequence), the same on every
  // call, so that the verdict repeats.
  std::uint32_t state = 20261231u;
  for (int bc = 0; 3 * bc < W; ++bc)
    for (int br = 0; 3 * br < H; ++br) {
      // The state advances for every block, observed or not, so the pattern depends on H and W
      // alone. The low bits are shifted out because in a generator modulo 2^32 they repeat after
      // short periods.
      state = 1664525u * state + 1013904223u;
      if ((state >> 8) % 5 != 0) continue;
      for (int c = 3 * bc; c < std::min(W, 3 * bc + 3); ++c)
        for (int r = 3 * br; r < std::min(H, 3 * br + 3); ++r)
          if (observed(r, c)) {
            held(r, c) = 1;
            // Clearing the mask is what hides the pixel from the deconvolution; y keeps its value,
            // to compare the prediction with.
            observed(r, c) = 0;
          }
    }
  // The range comes from the pixels still observed, after the holding back, so the clamp below
  // gives away nothing about the held-back values.
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t i = 0; i < y.size(); ++i)
    if (observed.values[i]) {
      low = std::min(low, y.values[i]);
      high = std::max(high, y.values[i]);
    }
  Image point(K, K, 0.0);
  point(K / 2, K / 2) = 1.0;
  // deblurImage's defaults.
  const double lambda = 1e-5 + 3.0 * noiseSigma * noiseSigma, alpha = 0.8;
  const int iterations = 10;
  RealTransforms transforms;
  double errors[2] = {0.0, 0.0};
  long long counts[2] = {0, 0};
  const Image* kernels[2] = {&kernel, &point};
  // The two deconvolutions side by side (as deblurImage's channels).
  tbb::parallel_for(0, 2, [&](int j) {
    Image x = deconvolve(y, observed, *kernels[j], lambda, alpha, iterations, transforms, stop);
    for (double& v : x.values) v = std::min(high, std::max(low, v));
    // A kernel's width of border left out: there the prediction reaches
    // beyond the window.
    for (int c = K; c < W - K; ++c)
      for (int r = K; r < H - K; ++r)
        if (held(r, c)) {
          const double e = blurredAt(x, *kernels[j], r, c) - y(r, c);
          errors[j] += e * e;
          ++counts[j];
        }
  });
  // Both tasks score the same held pixels, so one count serves both means. With none, the errors
  // in d stay as they were.
  const long long count = counts[0];
  if (count == 0) return;
  d.heldBackError = errors[0] / count;
  d.heldBackErrorNoBlur = errors[1] / count;
}

KernelDiagnostics judgeKernel(const Image& kernel, const Image& P) {
  KernelDiagnostics d;
  if (P.size() > 0) {
    const int N = P.rows;
    const Image Pk = kernelPowerSpectrum(kernel, N);
    // Both spectra are scaled to sum to 1 before they are compared. A point kernel has a flat
    // spectrum, hence 1 / N^2 at every frequency.
    const double sumP = total(P), sumK = total(Pk), noBlur = 1.0 / (static_cast<double>(N) * N);
    double qq = 0.0, kq = 0.0, nq = 0.0;
    for (std::size_t i = 0; i < P.size(); ++i) {
      const double q = P.values[i] / sumP;
      qq += q * q;
      kq += (Pk.values[i] / sumK - q) * (Pk.values[i] / sumK - q);
      nq += (noBlur - q) * (noBlur - q);
    }
    d.spectrumError = std::sqrt(kq) / std::sqrt(qq);
    d.spectrumErrorNoBlur = std::sqrt(nq) / std::sqrt(qq);
  }
  double squares = 0.0, ring = 0.0;
  const int K = kernel.rows;
  for (int c = 0; c < kernel.cols; ++c)
    for (int r = 0; r < K; ++r) {
      const double v = kernel(r, c);
      squares += v * v;
      if (r == 0 || c == 0 || r == K - 1 || c == kernel.cols - 1) ring += v;
    }
  // For weights that sum to 1 this is the number of equally weighted pixels with the same
  // concentration: four pixels of 0.25 give 1 / (4 * 0.0625) = 4.
  d.spread = 1.0 / squares;
  d.edgeMass = ring;
  return d;
}

KernelVerdict verdictOf(const KernelDiagnostics& d, const VerdictLimits& limits) {
  KernelVerdict v;
  v.judged = true;
  v.diagnostics = d;
  const double spectrumRatio = d.spectrumError / d.spectrumErrorNoBlur;
  const double heldBackRatio = d.heldBackError / d.heldBackErrorNoBlur;
  // Each margin is above 1 inside its limit and below 1 outside, whichever direction the limit
  // runs. The epsilon avoids a division by zero when nothing lies on the edge.
  const double margins[4] = {limits.spectrumRatio / spectrumRatio, d.spread / limits.spread,
                             limits.edgeMass / std::max(d.edgeMass, std::numeric_limits<double>::epsilon()),
                             limits.heldBackRatio / heldBackRatio};
  double nearest = std::numeric_limits<double>::infinity();
  for (double m : margins)
    if (!std::isnan(m)) nearest = std::min(nearest, std::log2(m));
  // A spectrum ratio of 1.25 against a limit of 2.5 is a margin of 2, so log2 gives 1 and the
  // confidence is 0.75 if no other margin is smaller. A margin of a quarter or less gives 0.
  v.confidence = std::min(1.0, std::max(0.0, nearest / 4 + 0.5));
  v.verdict = "good";
  v.reason = "the kernel fits the photograph's spectrum, is spread out, lies inside its window, and predicts "
             "pixels held back from the deblurring better than no blur";
  // The order decides which reason is reported when several limits are broken. Comparisons with
  // NaN are false, so an unmeasured ratio falls through to the next test.
  if (spectrumRatio > limits.spectrumRatio) {
    v.verdict = "no better than no blur";
    v.reason = format("its power spectrum fits the photograph's %.1f times worse than no blur does: "
                      "the photograph may not be blurred, or the estimate failed", spectrumRatio);
    v.warningId = "estimateKernel:untrustedNoBetterThanNoBlur";
  } else if (d.spread < limits.spread) {
    v.verdict = "close to a point";
    v.reason = format("it is close to a point (%.1f pixels of weight): the photograph is hardly blurred, "
                      "or the estimate collapsed", d.spread);
    v.warningId = "estimateKernel:untrustedPointKernel";
  } else if (d.edgeMass > limits.edgeMass) {
    v.verdict = "kernelSize too small";
    v.reason = format("%.0f %% of it lies on the edge of its window: kernelSize is probably too small "
                      "(try 1.5 times as large)", 100 * d.edgeMass);
    v.warningId = "estimateKernel:untrustedKernelSize";
  } else if (heldBackRatio > limits.heldBackRatio) {
    v.verdict = "predicts worse than no blur";
    v.reason = format("deblurred with it, the photograph predicts the pixels held back from it %.2f times worse "
                      "(in squared error) than with no blur: the photograph may not be blurred, or the estimate "
                      "failed", heldBackRatio);
    v.warningId = "estimateKernel:untrustedPrediction";
  }
  return v;
}

// judged stays false here, so the caller hands back an empty diagnostics struct instead of the NaN
// and zero defaults.
KernelVerdict noBlurVerdict() {
  KernelVerdict v;
  v.verdict = "no better than no blur";
  v.reason = "the image holds no variation beyond its noise: it shows no blur";
  v.confidence = 0.0;
  v.warningId = "estimateKernel:untrustedNoBetterThanNoBlur";
  return v;
}

}  // namespace photograph
