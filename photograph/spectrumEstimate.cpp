#include "spectrumEstimate.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "largeBlocks.h"

namespace photograph {

namespace {

// The smallest n >= m whose prime factors are 2, 3, 5 and 7.
int smoothSize(int m) {
  for (int n = std::max(m, 1);; ++n) {
    int r = n;
    for (int p : {2, 3, 5, 7})
      while (r % p == 0) r /= p;
    if (r == 1) return n;
  }
}

}  // namespace

Image laggedProducts(const Image& d, int K, RealTransforms& transforms) {
  const int Hp = smoothSize(d.rows + K), Wp = smoothSize(d.cols + K);
  Image padded(Hp, Wp, 0.0);
  for (int c = 0; c < d.cols; ++c)
    for (int r = 0; r < d.rows; ++r) padded(r, c) = d(r, c);
  HalfSpectrum<double> F(Hp, Wp);
  transforms.forward(padded, F);
  for (auto& v : F.values) v = std::norm(v);
  transforms.inverse(F, padded);
  const int L = 2 * K - 1;
  Image R(L, L);
  for (int b = 0; b < L; ++b)
    for (int a = 0; a < L; ++a) R(a, b) = padded(((a - (K - 1)) % Hp + Hp) % Hp, ((b - (K - 1)) % Wp + Wp) % Wp);
  return R;
}

Image estimateSpectrum(const Image& yIn, const Mask& observed, int K, int N, double sigma,
                       RealTransforms& transforms) {
  const int H = yIn.rows, W = yIn.cols;
  auto y = [&](int r, int c) { return observed(r, c) ? yIn(r, c) : 0.0; };
  const int L = 2 * K - 1;
  Image products[2][2];  // [dim][values, pair counts]
  auto derivative = [&](int dim) {
    // dim 0: along the rows (H-1 x W); dim 1: along the columns (H x W-1).
    const int rows = dim == 0 ? H - 1 : H, cols = dim == 0 ? W : W - 1;
    Image d(rows, cols, 0.0), m(rows, cols, 0.0);
    double total = 0.0, pairs = 0.0;
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) {
        const int r2 = dim == 0 ? r + 1 : r, c2 = dim == 0 ? c : c + 1;
        if (observed(r, c) && observed(r2, c2)) {
          d(r, c) = y(r2, c2) - y(r, c);
          m(r, c) = 1.0;
          total += d(r, c);
          pairs += 1.0;
        }
      }
    const double mean = total / std::max(1.0, pairs);
    for (std::size_t i = 0; i < d.size(); ++i)
      if (m.values[i] != 0.0) d.values[i] -= mean;
    tbb::parallel_invoke([&] { products[dim][0] = laggedProducts(d, K, transforms); },
                         [&] { products[dim][1] = laggedProducts(m, K, transforms); });
  };
  tbb::parallel_invoke([&] { derivative(0); }, [&] { derivative(1); });

  Image R(L, L, 0.0);
  const int c = K - 1;
  for (int dim = 0; dim < 2; ++dim) {
    Image Rd(L, L);
    for (std::size_t i = 0; i < Rd.size(); ++i)
      Rd.values[i] = products[dim][0].values[i] / std::max(products[dim][1].values[i], 1.0);
    // White noise of variance sigma^2 gives its differences the
    // autocorrelation 2 sigma^2 at lag 0 and -sigma^2 one step along.
    Rd(c, c) -= 2.0 * sigma * sigma;
    if (dim == 1) {
      Rd(c, c - 1) += sigma * sigma;
      Rd(c, c + 1) += sigma * sigma;
    } else {
      Rd(c - 1, c) += sigma * sigma;
      Rd(c + 1, c) += sigma * sigma;
    }
    for (std::size_t i = 0; i < R.size(); ++i) R.values[i] += Rd.values[i];
  }
  // A smooth cut of the lags, so that the spectrum does not ring.
  const double pi = 3.141592653589793;
  std::vector<double> taper(L);
  for (int a = 0; a < L; ++a) {
    const double t = std::cos(pi / 2.0 * (a - c) / K);
    taper[a] = t * t;
  }
  for (int b = 0; b < L; ++b)
    for (int a = 0; a < L; ++a) R(a, b) *= taper[a] * taper[b];

  // The transform over the lags alone, one axis at a time: lag l sits at
  // l from the origin, output row i holds the frequency i - floor(N/2).
  const int centre = N / 2;
  kt::BlockVector<std::complex<double>> phase(static_cast<std::size_t>(N) * L);
  for (int a = 0; a < L; ++a)
    for (int i = 0; i < N; ++i) {
      const double angle = -2.0 * pi * static_cast<double>((i - centre) * (a - c)) / N;
      phase[i + static_cast<std::size_t>(N) * a] = {std::cos(angle), std::sin(angle)};
    }
  kt::BlockVector<std::complex<double>> half(static_cast<std::size_t>(N) * L);  // N x L
  for (int b = 0; b < L; ++b)
    for (int i = 0; i < N; ++i) {
      std::complex<double> s = 0.0;
      for (int a = 0; a < L; ++a) s += phase[i + static_cast<std::size_t>(N) * a] * R(a, b);
      half[i + static_cast<std::size_t>(N) * b] = s;
    }
  Image P(N, N);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      std::complex<double> s = 0.0;
      for (int b = 0; b < L; ++b)
        s += half[i + static_cast<std::size_t>(N) * b] * phase[j + static_cast<std::size_t>(N) * b];
      P(i, j) = s.real();
    }
  // The zero frequency of a derivative is 0: take it from its neighbours.
  P(centre, centre) = std::max(std::max(P(centre - 1, centre), P(centre + 1, centre)),
                               std::max(P(centre, centre - 1), P(centre, centre + 1)));
  for (double& v : P.values) v = std::max(v, 0.0);
  if (P(centre, centre) > 0.0) {
    const double scale = P(centre, centre);
    for (double& v : P.values) v /= scale;
  }
  return P;
}

}  // namespace photograph
