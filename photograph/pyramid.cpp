/*
 * Takes an image and a kernel from one scale to another. downsample zeroes the missing pixels,
 * smooths the values and a weight image of ones and zeros with the same taps, and divides one
 * sampled result by the other, so that gaps do not darken their neighbours. noiseGain reads the
 * same prefilter, so that a noise level can follow the image down. resizeKernel smooths and
 * samples in a like way, but pads with zeros and restores the sum to 1.
 */
#include "pyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gridPasses.h"

namespace photograph {

namespace {

// s must be above 0: at s = 0 the centre tap is 0/0. Dividing by the total makes the 2r + 1 taps
// sum to 1, so a flat image keeps its level although the tails are cut off.
std::vector<double> gaussianTaps(double s, int r) {
  std::vector<double> g(2 * r + 1);
  double total = 0.0;
  for (int i = -r; i <= r; ++i) {
    g[i + r] = std::exp(-static_cast<double>(i * i) / (2.0 * s * s));
    total += g[i + r];
  }
  for (double& v : g) v /= total;
  return g;
}

// The separable filter g along both axes over x with its borders replicated
// by r, cut back to x's size.  Away from the borders the taps need no
// clamping (the same sums in the same order); columns in parallel.
Image filterReplicated(const Image& x, const std::vector<double>& g) {
  const int r = static_cast<int>(g.size() / 2);
  const int H = x.rows, W = x.cols;
  Image along(H, W), out(H, W);
  forColumnBlocks(H, W, [&](int first, int last) {
    for (int c = first; c < last; ++c) {
      const double* xc = &x(0, c);
      double* a = &along(0, c);
      auto clamped = [&](int i) {
        double s = 0.0;
        for (int t = -r; t <= r; ++t) s += g[t + r] * xc[std::min(std::max(i + t, 0), H - 1)];
        a[i] = s;
      };
      // The rows whose taps all lie inside: each sum over the taps in the
      // same order, tap by tap over all those rows at once.
      const int inFirst = std::min(r, H), inLast = std::max(inFirst, H - r);
      // With H = 10 and r = 3, rows 3 to 6 skip the clamping; with H = 5, inFirst and inLast are
      // both 3, so the middle is empty and each row is clamped.
      for (int i = 0; i < inFirst; ++i) clamped(i);
      for (int i = inFirst; i < inLast; ++i) a[i] = 0.0;
      for (int t = -r; t <= r; ++t) {
        const double gt = g[t + r];
        const double* __restrict from = xc + t;
        double* __restrict to = a;
        for (int i = inFirst; i < inLast; ++i) to[i] += gt * from[i];
      }
      for (int i = inLast; i < H; ++i) clamped(i);
    }
  });
  forColumnBlocks(H, W, [&](int first, int last) {
    std::vector<const double*> columns(2 * r + 1);
    for (int c = first; c < last; ++c) {
      for (int t = -r; t <= r; ++t) columns[t + r] = &along(0, std::min(std::max(c + t, 0), W - 1));
      double* o = &out(0, c);
      for (int i = 0; i < H; ++i) o[i] = 0.0;
      for (int t = 0; t <= 2 * r; ++t) {
        const double gt = g[t];
        const double* a = columns[t];
        for (int i = 0; i < H; ++i) o[i] += gt * a[i];
      }
    }
  });
  return out;
}

// The 'same' part of g convolved along both axes, zeros outside.
Image filterZero(const Image& x, const std::vector<double>& g) {
  const int r = static_cast<int>(g.size() / 2);
  const int H = x.rows, W = x.cols;
  Image along(H, W), out(H, W);
  for (int c = 0; c < W; ++c)
    for (int i = 0; i < H; ++i) {
      double s = 0.0;
      for (int t = -r; t <= r; ++t)
        if (i + t >= 0 && i + t < H) s += g[r - t] * x(i + t, c);
      along(i, c) = s;
    }
  for (int c = 0; c < W; ++c)
    for (int i = 0; i < H; ++i) {
      double s = 0.0;
      for (int t = -r; t <= r; ++t)
        if (c + t >= 0 && c + t < W) s += g[r - t] * along(i, c + t);
      out(i, c) = s;
    }
  return out;
}

// The prefilter of downsampling by `factor` (< 1), along each axis.
std::vector<double> prefilterTaps(double factor) {
  // Factor 0.5 gives s = 0.5 sqrt(3) = 0.866 and a reach of ceil(2.6) = 3, so 7 taps. Factor 1
  // would give s = 0, so the callers return before that.
  const double s = 0.5 * std::sqrt(1.0 / (factor * factor) - 1.0);
  return gaussianTaps(s, static_cast<int>(std::ceil(3.0 * s)));
}

}  // namespace

double bilinearAt(const Image& g, double row, double col) {
  const int H = g.rows, W = g.cols;
  int r0 = static_cast<int>(std::floor(row)) - 1, c0 = static_cast<int>(std::floor(col)) - 1;
  // The corner stops one short of the last row: with H = 5, row 5 gives r0 = 3 and tr = 1, which
  // is the last row itself. With a single row, r0 and r1 are both 0.
  r0 = std::min(std::max(r0, 0), std::max(H - 2, 0));
  c0 = std::min(std::max(c0, 0), std::max(W - 2, 0));
  const double tr = row - 1 - r0, tc = col - 1 - c0;
  const int r1 = std::min(r0 + 1, H - 1), c1 = std::min(c0 + 1, W - 1);
  const double top = g(r0, c0) + tc * (g(r0, c1) - g(r0, c0));
  const double bottom = g(r1, c0) + tc * (g(r1, c1) - g(r1, c0));
  return top + tr * (bottom - top);
}

ScaledImage downsample(const Image& y, const Mask& observed, double factor) {
  ScaledImage out;
  if (factor == 1.0) {
    out.y = y;
    out.observed = observed;
    return out;
  }
  const std::vector<double> g = prefilterTaps(factor);
  const int H = y.rows, W = y.cols;
  Image values(H, W), weights(H, W);
  for (std::size_t i = 0; i < y.size(); ++i) {
    // A missing pixel may hold NaN, and NaN times a zero weight is still NaN, so it is replaced
    // before the filter can spread it.
    values.values[i] = observed.values[i] ? y.values[i] : 0.0;
    weights.values[i] = observed.values[i] ? 1.0 : 0.0;
  }
  values = filterReplicated(values, g);
  bool complete = true;
  for (unsigned char m : observed.values) complete = complete && m != 0;
  if (complete) {
    // Every pixel's filtered weight is the same sum of the taps times ones.
    double one = 0.0;
    for (double t : g) one += t * 1.0;
    double same = 0.0;
    for (double t : g) same += t * one;
    std::fill(weights.values.begin(), weights.values.end(), same);
  } else {
    weights = filterReplicated(weights, g);
  }
  const int Hs = std::max(1, static_cast<int>(std::round(H * factor)));
  const int Ws = std::max(1, static_cast<int>(std::round(W * factor)));
  out.y = Image(Hs, Ws);
  out.observed = Mask(Hs, Ws);
  for (int c = 0; c < Ws; ++c) {
    // Centre to centre, counted from 1: at factor 0.5 the new pixel c = 0 samples at 1.5, half-way
    // between old pixels 1 and 2. The clamp keeps bilinearAt in its range.
    const double col = std::min(std::max((c + 0.5) / factor + 0.5, 1.0), static_cast<double>(W));
    for (int i = 0; i < Hs; ++i) {
      const double row = std::min(std::max((i + 0.5) / factor + 0.5, 1.0), static_cast<double>(H));
      const double v = bilinearAt(values, row, col), w = bilinearAt(weights, row, col);
      const bool seen = w > 0.5;
      out.observed(i, c) = seen ? 1 : 0;
      out.y(i, c) = seen ? v / std::max(w, 1e-12) : std::numeric_limits<double>::quiet_NaN();
    }
  }
  return out;
}

double noiseGain(double factor) {
  if (factor == 1.0) return 1.0;
  double squares = 0.0;
  // The two passes scale the variance of white noise by the square of this sum, hence its
  // deviation by the sum itself.
  for (double t : prefilterTaps(factor)) squares += t * t;
  return squares;
}

Image resizeKernel(const Image& kIn, int from, int to, double ratio) {
  if (from == to && ratio == 1.0) return kIn;
  Image k = kIn;
  if (ratio < 1.0) {
    const double s = 0.5 * std::sqrt(1.0 / (ratio * ratio) - 1.0);
    // At ratios just under 1, s nears 0; at the floor of 1e-3 the outer taps underflow to 0 and
    // the kernel passes unchanged.
    k = filterZero(k, gaussianTaps(std::max(s, 1e-3), 3));
  }
  const int cFrom = from / 2 + 1, cTo = to / 2 + 1;
  Image out(to, to, 0.0);
  double total = 0.0;
  for (int c = 0; c < to; ++c)
    for (int i = 0; i < to; ++i) {
      // From side 5 to 3 at ratio 0.6 the centres are 3 and 2, so i = 0, 1, 2 read rows 1.33, 3
      // and 4.67. Positions off the old grid give 0.
      const double row = (i + 1 - cTo) / ratio + cFrom, col = (c + 1 - cTo) / ratio + cFrom;
      double v = 0.0;
      if (row >= 1.0 && row <= from && col >= 1.0 && col <= from) v = bilinearAt(k, row, col);
      out(i, c) = std::max(v, 0.0);
      total += out(i, c);
    }
  if (total > 0.0) {
    for (double& v : out.values) v /= total;
  } else {
    out = Image(to, to, 0.0);
    out(cTo - 1, cTo - 1) = 1.0;
  }
  return out;
}

}  // namespace photograph
