#include "deconvolution.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "refinement.h"
#include "smoothPadding.h"

namespace photograph {

namespace {

// f(c) for every column c < count, in parallel over blocks of columns.
template <typename F>
void forBlocks(int count, F f) {
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 16), [&](const tbb::blocked_range<int>& block) {
    for (int c = block.begin(); c != block.end(); ++c) f(c);
  });
}

}  // namespace

double hyperLaplacianThreshold(double t, double alpha) {
  const double base = 2.0 * t * (1.0 - alpha);
  return std::pow(base, 1.0 / (2.0 - alpha)) + t * alpha * std::pow(base, (alpha - 1.0) / (2.0 - alpha));
}

// Below tau the answer is 0; above it, the non-zero stationary point, by a
// few fixed-point steps from w = v.
double shrinkHyperLaplacian(double v, double t, double alpha, double tau) {
  const double a = std::abs(v);
  if (alpha == 1.0) return v > 0 ? std::max(a - t, 0.0) : (v < 0 ? -std::max(a - t, 0.0) : 0.0);
  if (!(a > tau)) return 0.0;
  double u = a;
  for (int it = 0; it < 4; ++it) u = a - t * alpha * std::pow(u, alpha - 1.0);
  return v > 0 ? u : -u;
}

Image deconvolve(const Image& y, const Mask& observed, const Image& k, double lambda, double alpha,
                 int numIterations, RealTransforms& transforms, const std::atomic<bool>* stop) {
  DeconvolutionGrids grids;
  return deconvolve(Image(y), observed, k, lambda, alpha, numIterations, transforms, stop, grids);
}

Image deconvolve(Image&& y, const Mask& observed, const Image& k, double lambda, double alpha, int numIterations,
                 RealTransforms& transforms, const std::atomic<bool>* stop, DeconvolutionGrids& grids) {
  const int H = y.rows, W = y.cols;
  const int pad = std::max(k.rows, k.cols) + 8;
  PaddedImage p = padSmoothly(fillMissing(y, observed), observed, pad);
  y = Image();
  const int Hp = p.z.rows, Wp = p.z.cols;
  DeconvolutionGrids& d = grids;
  if (d.Hp != Hp || d.Wp != Wp) {
    d = DeconvolutionGrids();
    d.Hp = Hp;
    d.Wp = Wp;
    d.Kf = kernelTransform(k, Hp, Wp, transforms);
    d.power = gradientPower(Hp, Wp);
    d.S = HalfSpectrum<double>(Hp, Wp);
    d.A = HalfSpectrum<double>(Hp, Wp);
    d.x = Image(Hp, Wp);
    d.g = Image(Hp, Wp);
  }
  const HalfSpectrum<double>& Kf = d.Kf;
  const AlignedVector<double>& power = d.power;
  Image& z = p.z;
  Image& x = d.x;
  Image& g = d.g;
  HalfSpectrum<double>& S = d.S;
  HalfSpectrum<double>& A = d.A;
  x.values = z.values;
  // The backward transforms are unnormalised: 1 / (Hp Wp) goes into the
  // products that make their spectra.
  const double scale = 1.0 / (static_cast<double>(Hp) * Wp);
  for (int it = 0; it < numIterations; ++it) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw Stopped{};
    const double exponent = numIterations == 1 ? 8.0 : 8.0 * it / (numIterations - 1);
    const double beta = lambda * std::pow(2.0, exponent);
    // The padding and the missing pixels take what x blurs to.  The passes
    // over the pixels run in parallel over blocks of columns (each pixel's
    // result is the same whoever computes it).
    transforms.forward(x, S);
    forBlocks(S.cols, [&](int c) {
      std::complex<double>* s = S.data() + static_cast<std::size_t>(S.halfRows) * c;
      const std::complex<double>* kf = Kf.data() + static_cast<std::size_t>(S.halfRows) * c;
      for (int u = 0; u < S.halfRows; ++u) {
        const std::complex<double> a = s[u], b = kf[u];
        s[u] = {(a.real() * b.real() - a.imag() * b.imag()) * scale, (a.real() * b.imag() + a.imag() * b.real()) * scale};
      }
    });
    transforms.backward(S, g);
    forBlocks(Wp, [&](int c) {
      for (int r = 0; r < Hp; ++r)
        if (p.M(r, c) == 0) z(r, c) = g(r, c);
    });
    // The split gradients, and the adjoint of the differences applied to
    // them into x, which is not needed once they are known.
    const double t = lambda / beta, tau = hyperLaplacianThreshold(t, alpha);
    forBlocks(Wp, [&](int c) {
      const int before = c == 0 ? Wp - 1 : c - 1;
      for (int r = 0; r < Hp; ++r) g(r, c) = shrinkHyperLaplacian(x(r, c) - x(r, before), t, alpha, tau);
    });
    Image& a = x;
    forBlocks(Wp, [&](int c) {
      std::vector<double> column(Hp);
      double* xc = &x(0, c);
      const double* gc = &g(0, c);
      const double* ga = &g(0, c == Wp - 1 ? 0 : c + 1);
      for (int r = 0; r < Hp; ++r) column[r] = shrinkHyperLaplacian(xc[r] - xc[r == 0 ? Hp - 1 : r - 1], t, alpha, tau);
      for (int r = 0; r < Hp; ++r) xc[r] = (column[r] - column[r == Hp - 1 ? 0 : r + 1]) + (gc[r] - ga[r]);
    });
    transforms.forward(z, S);
    transforms.forward(a, A);
    forBlocks(S.cols, [&](int c) {
      const std::size_t first = static_cast<std::size_t>(S.halfRows) * c;
      for (std::size_t i = first; i < first + S.halfRows; ++i) {
        const std::complex<double> kf = Kf.values[i], s = S.values[i], b = A.values[i];
        const double q = scale / ((kf.real() * kf.real() + kf.imag() * kf.imag()) + beta * power[i]);
        S.values[i] = {((kf.real() * s.real() + kf.imag() * s.imag()) + beta * b.real()) * q,
                       ((kf.real() * s.imag() - kf.imag() * s.real()) + beta * b.imag()) * q};
      }
    });
    transforms.backward(S, x);
  }
  Image out(H, W);
  for (int c = 0; c < W; ++c)
    for (int r = 0; r < H; ++r) out(r, c) = x(p.top + r, p.left + c);
  return out;
}

}  // namespace photograph
