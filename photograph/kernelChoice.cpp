/*
 * Turns candidate windows into starting kernels by comparing their power spectra with a given one.
 * rankKernels scales that spectrum to unit sum once, scores each window through spectrumFitScore
 * and sorts the indices. pickStarts then walks that order, clipping each window, cutting it out
 * with centreKernel and using kernelRecoveryScore to drop near copies of kernels already taken.
 * The ranking holds indices, not windows, so pickStarts needs the same window buffer and W that
 * were ranked.
 */
#include "kernelChoice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>

#include "largeBlocks.h"

namespace photograph {

double spectrumFitScore(const double* w, int W, const Image& P, double normP) {
  const int N = P.rows;
  for (int i = 0; i < W * W; ++i)
    if (!std::isfinite(w[i])) return std::numeric_limits<double>::infinity();
  // |DFT|^2 does not depend on where the window lies in the N x N image, so
  // the window's own origin serves; output row i holds frequency i - N/2.
  const double pi = 3.141592653589793;
  const int centre = N / 2;
  kt::BlockVector<std::complex<double>> phase(static_cast<std::size_t>(N) * W);
  for (int a = 0; a < W; ++a)
    for (int i = 0; i < N; ++i) {
      // Reducing the product modulo N in integers keeps the angle within one turn. With N = 8, i =
      // 1, a = 3: (1 - 4) * 3 = -9, and -9 % 8 = -1; the negative remainder is harmless because
      // the phase is periodic.
      const long long f = static_cast<long long>(i - centre) * a % N;
      const double angle = -2.0 * pi * static_cast<double>(f) / N;
      phase[i + static_cast<std::size_t>(N) * a] = {std::cos(angle), std::sin(angle)};
    }
  // The transform is separable: the window's first index is summed here, its second below, costing
  // N W^2 + N^2 W products instead of N^2 W^2.
  kt::BlockVector<std::complex<double>> half(static_cast<std::size_t>(N) * W);
  for (int b = 0; b < W; ++b)
    for (int i = 0; i < N; ++i) {
      std::complex<double> s = 0.0;
      for (int a = 0; a < W; ++a) s += phase[i + static_cast<std::size_t>(N) * a] * w[a + W * b];
      half[i + static_cast<std::size_t>(N) * b] = s;
    }
  Image Pw(N, N);
  double total = 0.0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      std::complex<double> s = 0.0;
      for (int b = 0; b < W; ++b)
        s += half[i + static_cast<std::size_t>(N) * b] * phase[j + static_cast<std::size_t>(N) * b];
      Pw(i, j) = std::norm(s);
      total += Pw(i, j);
    }
  // Written as a negated comparison so that a NaN total is rejected too, before the division.
  if (!(total > 0.0)) return std::numeric_limits<double>::infinity();
  double e = 0.0;
  // Both images are walked by flat index, so P must be N x N like Pw.
  for (std::size_t i = 0; i < Pw.size(); ++i) {
    const double d = Pw.values[i] / total - P.values[i];
    e += d * d;
  }
  return std::sqrt(e) / normP;
}

Ranking rankKernels(const Image& P, const double* windows, int W, int numTries) {
  double total = 0.0;
  for (double v : P.values) total += v;
  Image normalised = P;
  double norm2 = 0.0;
  for (double& v : normalised.values) {
    v /= total;
    norm2 += v * v;
  }
  const double normP = std::sqrt(norm2);
  std::vector<double> scores(numTries);
  for (int t = 0; t < numTries; ++t)
    scores[t] = spectrumFitScore(windows + static_cast<std::size_t>(t) * W * W, W, normalised, normP);
  Ranking r;
  r.order.resize(numTries);
  std::iota(r.order.begin(), r.order.end(), 0);
  std::stable_sort(r.order.begin(), r.order.end(), [&](int a, int b) { return scores[a] < scores[b]; });
  for (int t : r.order) r.scores.push_back(scores[t]);
  return r;
}

double kernelRecoveryScore(const Image& a, const Image& b) {
  double na = 0.0, nb = 0.0;
  for (double v : a.values) na += v * v;
  for (double v : b.values) nb += v * v;
  const double scale = std::sqrt(na) * std::sqrt(nb);
  if (!(std::isfinite(scale) && scale > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  double best = -std::numeric_limits<double>::infinity();
  for (int turn = 0; turn < 2; ++turn) {
    // A real kernel and its 180-degree turn have the same power spectrum, so both count as the
    // same answer.
    auto bAt = [&](int r, int c) { return turn == 0 ? b(r, c) : b(b.rows - 1 - r, b.cols - 1 - c); };
    // Shift (sr, sc): b's element (0, 0) over a's element (sr, sc).
    for (int sc = -(b.cols - 1); sc < a.cols; ++sc)
      for (int sr = -(b.rows - 1); sr < a.rows; ++sr) {
        double s = 0.0;
        // The bounds keep to the overlap: with 5 columns in a, 3 in b and sc = -2, only c = 2
        // remains, over column 0 of a.
        for (int c = std::max(0, -sc); c < std::min(b.cols, a.cols - sc); ++c)
          for (int r = std::max(0, -sr); r < std::min(b.rows, a.rows - sr); ++r) s += a(sr + r, sc + c) * bAt(r, c);
        best = std::max(best, s / scale);
      }
  }
  return best;
}

Image centreKernel(const Image& w, int K) {
  Image k(K, K, 0.0);
  double total = 0.0, rowMoment = 0.0, colMoment = 0.0;
  for (int c = 0; c < w.cols; ++c)
    for (int r = 0; r < w.rows; ++r) total += w(r, c);
  if (!(total > 0.0)) return k;
  for (int r = 0; r < w.rows; ++r) {
    double s = 0.0;
    for (int c = 0; c < w.cols; ++c) s += w(r, c);
    rowMoment += (r + 1) * s;
  }
  for (int c = 0; c < w.cols; ++c) {
    double s = 0.0;
    for (int r = 0; r < w.rows; ++r) s += w(r, c);
    colMoment += (c + 1) * s;
  }
  // The centroid, 1-based as the grid's rows and columns are counted.
  const int r0 = static_cast<int>(std::round(rowMoment / total)) - 1;
  const int c0 = static_cast<int>(std::round(colMoment / total)) - 1;
  const int h = K / 2;
  for (int j = 0; j < K; ++j)
    for (int i = 0; i < K; ++i) {
      // With K = 5 and r0 = 6, h is 2 and the rows read are 4 to 8; positions outside w stay zero.
      const int r = r0 - h + i, c = c0 - h + j;
      if (r >= 0 && r < w.rows && c >= 0 && c < w.cols) k(i, j) = w(r, c);
    }
  return k;
}

Starts pickStarts(const double* windows, int W, const Ranking& ranking, int K, int numStarts,
                  double copyLikeness) {
  Starts s;
  for (std::size_t i = 0; i < ranking.order.size(); ++i) {
    // Infinite scores sort last, so the first one ends the search.
    if (static_cast<int>(s.kernels.size()) >= numStarts || !std::isfinite(ranking.scores[i])) break;
    const double* w = windows + static_cast<std::size_t>(ranking.order[i]) * W * W;
    Image clipped(W, W);
    // Clipping comes before centring because negative values could pull the centroid outside the
    // window.
    for (int j = 0; j < W * W; ++j) clipped.values[j] = std::max(w[j], 0.0);
    Image k = centreKernel(clipped, K);
    double total = 0.0;
    for (double v : k.values) total += v;
    if (!(total > 0.0)) continue;
    bool isCopy = false;
    // k is not yet scaled here, which does not matter: the score divides by both norms. A NaN
    // score compares false and so marks no copy.
    for (const Image& taken : s.kernels) isCopy = isCopy || kernelRecoveryScore(taken, k) > copyLikeness;
    if (isCopy) continue;
    for (double& v : k.values) v /= total;
    s.kernels.push_back(std::move(k));
    s.scores.push_back(ranking.scores[i]);
  }
  if (s.kernels.empty()) {
    Image point(K, K, 0.0);
    point(K / 2, K / 2) = 1.0;
    s.kernels.push_back(point);
    s.scores.push_back(std::numeric_limits<double>::infinity());
  }
  return s;
}

}  // namespace photograph
