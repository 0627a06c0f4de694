// The photograph core's stages against slow direct sums on small random
// inputs, and its results the same on any number of threads.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Deblur.h"
#include "deconvolution.h"
#include "KernelEstimate.h"
#include "kernelChoice.h"
#include "kernelStep.h"
#include "kernelVerdict.h"
#include "realTransforms.h"
#include "refinement.h"
#include "smoothPadding.h"
#include "spectrumEstimate.h"
#include "widePasses.h"
#include "../fftwWisdomLines.h"

namespace photograph {
namespace {

// The seed fixes the values, drawn from [-1, 1) in storage order, so a failing case comes back the
// same on every run.
Image randomImage(int rows, int cols, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Image x(rows, cols);
  for (double& v : x.values) v = uniform(generator);
  return x;
}

// The % of C++ keeps the sign of v, hence the second step: for m = 12, v = -1 gives -1, then 11,
// and v = 5 gives 17, then 5. m must be positive.
int wrap(int v, int m) { return ((v % m) + m) % m; }

// The sizes mix odd and even sides, square and oblong images, and odd and even K.
TEST(PhotographCore, LaggedProductsAreTheDirectSumsOverEveryLag) {
  RealTransforms transforms;
  for (const auto& c : std::vector<std::array<int, 3>>{{12, 17, 3}, {9, 9, 4}, {30, 21, 7}}) {
    const Image d = randomImage(c[0], c[1], 7 + c[2]);
    const int K = c[2];
    const Image R = laggedProducts(d, K, transforms);
    for (int lb = -(K - 1); lb < K; ++lb)
      for (int la = -(K - 1); la < K; ++la) {
        // Pairs that reach past the edge are left out, not wrapped round, so this is the plain
        // lagged sum and not the periodic one.
        double s = 0.0;
        for (int q = 0; q < d.cols; ++q)
          for (int p = 0; p < d.rows; ++p)
            if (p + la >= 0 && p + la < d.rows && q + lb >= 0 && q + lb < d.cols) s += d(p, q) * d(p + la, q + lb);
        // Lags run from -(K - 1) to K - 1 and are stored from 0: for K = 3, lag -2 is at index 0,
        // lag 0 at 2 and lag 2 at 4.
        EXPECT_NEAR(R(la + K - 1, lb + K - 1), s, 1e-11) << c[0] << " x " << c[1] << ", lag " << la << ", " << lb;
      }
  }
}

// Even kernel sides are covered too. Their centre is index side / 2, so a side of 4 reaches
// offsets -2 to 1 and a side of 2 offsets -1 to 0.
TEST(PhotographCore, KernelTransformConvolvesPeriodicallyAboutTheKernelsCentre) {
  RealTransforms transforms;
  for (const auto& c : std::vector<std::array<int, 4>>{{12, 14, 3, 3}, {10, 9, 4, 5}, {8, 8, 2, 1}}) {
    const Image x = randomImage(c[0], c[1], 3), k = randomImage(c[2], c[3], 4);
    HalfSpectrum<double> K = kernelTransform(k, c[0], c[1], transforms), X(c[0], c[1]);
    transforms.forward(x, X);
    // The product of the half spectra is periodic convolution. The inverse is compared below with
    // no factor applied, so the transform pair has to carry its own scaling.
    for (std::size_t i = 0; i < X.size(); ++i) X.values[i] *= K.values[i];
    Image blurred(c[0], c[1]);
    transforms.inverse(X, blurred);
    for (int s = 0; s < c[1]; ++s)
      for (int r = 0; r < c[0]; ++r) {
        double direct = 0.0;
        for (int b = 0; b < k.cols; ++b)
          for (int a = 0; a < k.rows; ++a)
            direct += k(a, b) * x(wrap(r - (a - k.rows / 2), c[0]), wrap(s - (b - k.cols / 2), c[1]));
        EXPECT_NEAR(blurred(r, s), direct, 1e-12);
      }
  }
}

// A = sum over both axes and every pixel of g(p + i) g(p + j), b = sum of
// gz(p) g(p - q): the least squares of the gradients over the offsets.
TEST(PhotographCore, KernelNormalEquationsAreTheDirectSumsOverTheGradients) {
  RealTransforms transforms;
  RefinementTuning plain;
  plain.ridge = 0.0;
  plain.smoothnessPerSide = 0.0;
  for (const auto& c : std::vector<std::array<int, 3>>{{10, 12, 3}, {11, 9, 5}}) {
    const int H = c[0], W = c[1], Ks = c[2], h = Ks / 2;
    const Image x = randomImage(H, W, 11), z = randomImage(H, W, 12);
    const KernelNormalEquations e = kernelNormalEquations(x, z, Ks, 0.0, gradientPower(H, W), plain, transforms);
    auto gradient = [&](const Image& a, int axis, int r, int s) {
      r = wrap(r, H);
      s = wrap(s, W);
      return axis == 0 ? a(r, s) - a(wrap(r - 1, H), s) : a(r, s) - a(r, wrap(s - 1, W));
    };
    const int n = Ks * Ks;
    for (int j = 0; j < n; ++j) {
      const int rj = j % Ks - h, cj = j / Ks - h;
      double b = 0.0;
      for (int axis = 0; axis < 2; ++axis)
        for (int s = 0; s < W; ++s)
          for (int r = 0; r < H; ++r) b += gradient(z, axis, r, s) * gradient(x, axis, r - rj, s - cj);
      EXPECT_NEAR(e.b[j], b, 1e-10);
      for (int i = 0; i < n; ++i) {
        const int ri = i % Ks - h, ci = i / Ks - h;
        double a = 0.0;
        for (int axis = 0; axis < 2; ++axis)
          for (int s = 0; s < W; ++s)
            for (int r = 0; r < H; ++r) a += gradient(x, axis, r - ri, s - ci) * gradient(x, axis, r - rj, s - cj);
        EXPECT_NEAR(e.A[i + static_cast<std::size_t>(n) * j], a, 1e-10);
      }
    }
  }
}

// The ridge, the latent gradients' variance and the difference penalty:
// the matrix without them, then the rule applied entry by entry (the
// diagonal, each pair of neighbouring offsets), bit for bit, at every
// kernel side up to a few.
TEST(PhotographCore, KernelNormalEquationsAddTheRidgeAndTheLaplacianEntryByEntry) {
  RealTransforms transforms;
  RefinementTuning bare;
  bare.ridge = 0.0;
  bare.smoothnessPerSide = 0.0;
  const RefinementTuning tuned;
  for (int Ks : {1, 2, 3, 4, 7}) {
    const int H = 16, W = 14, n = Ks * Ks;
    const Image x = randomImage(H, W, 31 + Ks), z = randomImage(H, W, 41 + Ks);
    const double variance = 3e-4;
    std::vector<double> expected = kernelNormalEquations(x, z, Ks, 0.0, gradientPower(H, W), bare, transforms).A;
    double trace = 0.0;
    for (int i = 0; i < n; ++i) trace += expected[i + static_cast<std::size_t>(n) * i];
    const double mean = trace / n, penalty = tuned.smoothnessPerSide * Ks * mean;
    for (int c = 0; c < Ks; ++c)
      for (int r = 0; r < Ks; ++r) {
        const int i = r + Ks * c;
        double& diagonal = expected[i + static_cast<std::size_t>(n) * i];
        diagonal += tuned.ridge * mean + 2.0 * static_cast<double>(H) * W * variance;
        const int neighbours[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
        for (const auto& nb : neighbours) {
          if (nb[0] < 0 || nb[0] >= Ks || nb[1] < 0 || nb[1] >= Ks) continue;
          diagonal += penalty;
          expected[i + static_cast<std::size_t>(n) * (nb[0] + Ks * nb[1])] -= penalty;
        }
      }
    const std::vector<double> got = kernelNormalEquations(x, z, Ks, variance, gradientPower(H, W), tuned, transforms).A;
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), sizeof(double) * got.size())) << "side " << Ks;
  }
}

// The misfit weight: each frequency's weight from direct sums (the full
// 2-D DFT of x, z and the placed kernel, the misfit P |Z - K X|^2 averaged
// over each ring of radial frequency, to the power -p, of mean 1); the
// weighted normal equations are then those of x and z filtered by the
// weight's square root, unweighted.
TEST(PhotographCore, MisfitWeightedNormalEquationsAreThoseOfTheImagesFilteredByTheWeightsRoot) {
  RealTransforms transforms;
  RefinementTuning plain;
  plain.ridge = 0.0;
  plain.smoothnessPerSide = 0.0;
  plain.misfitRings = 5;
  for (const auto& c : std::vector<std::array<int, 3>>{{12, 10, 3}, {9, 11, 5}}) {
    const int H = c[0], W = c[1], Ks = c[2], N = H * W;
    const double p = 0.7, pi = 3.141592653589793;
    const Image x = randomImage(H, W, 51 + Ks), z = randomImage(H, W, 61 + Ks), k = randomImage(Ks, Ks, 71);
    auto dft = [&](const Image& a) {
      std::vector<std::complex<double>> F(N);
      for (int v = 0; v < W; ++v)
        for (int u = 0; u < H; ++u) {
          std::complex<double> sum = 0.0;
          for (int s = 0; s < W; ++s)
            for (int r = 0; r < H; ++r)
              sum += a(r, s) * std::polar(1.0, -2.0 * pi * (static_cast<double>(u) * r / H + static_cast<double>(v) * s / W));
          F[u + H * v] = sum;
        }
      return F;
    };
    Image placed(H, W, 0.0);
    for (int b = 0; b < Ks; ++b)
      for (int a = 0; a < Ks; ++a) placed(wrap(a - Ks / 2, H), wrap(b - Ks / 2, W)) = k(a, b);
    const auto X = dft(x), Z = dft(z), K = dft(placed);
    std::vector<double> misfit(N), sums(plain.misfitRings, 0.0), counts(plain.misfitRings, 0.0);
    std::vector<int> ring(N);
    double mean = 0.0;
    for (int v = 0; v < W; ++v)
      for (int u = 0; u < H; ++u) {
        const int i = u + H * v;
        const double fu = static_cast<double>(u <= H / 2 ? u : u - H) / H, fv = static_cast<double>(v <= W / 2 ? v : v - W) / W;
        const double P = 4.0 * std::sin(pi * fu) * std::sin(pi * fu) + 4.0 * std::sin(pi * fv) * std::sin(pi * fv);
        misfit[i] = P * std::norm(Z[i] - K[i] * X[i]);
        ring[i] = std::min(plain.misfitRings - 1,
                           static_cast<int>(std::sqrt(fu * fu + fv * fv) / (std::sqrt(0.5) / plain.misfitRings)));
        sums[ring[i]] += misfit[i];
        counts[ring[i]] += 1.0;
        mean += misfit[i] / N;
      }
    std::vector<double> weight(N);
    double total = 0.0;
    for (int i = 0; i < N; ++i) {
      weight[i] = std::pow(sums[ring[i]] / counts[ring[i]] / mean, -p);
      total += weight[i] / N;
    }
    // x and z filtered by the weight's root (real and even: the results are real).
    auto filtered = [&](const std::vector<std::complex<double>>& F) {
      Image out(H, W, 0.0);
      for (int s = 0; s < W; ++s)
        for (int r = 0; r < H; ++r) {
          std::complex<double> sum = 0.0;
          for (int v = 0; v < W; ++v)
            for (int u = 0; u < H; ++u)
              sum += std::sqrt(weight[u + H * v] / total) * F[u + H * v] *
                     std::polar(1.0, 2.0 * pi * (static_cast<double>(u) * r / H + static_cast<double>(v) * s / W));
          out(r, s) = sum.real() / N;
        }
      return out;
    };
    const KernelNormalEquations expected =
        kernelNormalEquations(filtered(X), filtered(Z), Ks, 0.0, gradientPower(H, W), plain, transforms);
    KernelStepWorkspace w(H, W);
    const HalfSpectrum<double> Kh = kernelTransform(k, H, W, transforms);
    w.misfitPower = p;
    w.misfitKernel = &Kh;
    kernelNormalEquations(x, z, Ks, 0.0, gradientPower(H, W), plain, transforms, w);
    ASSERT_EQ(w.e.A.size(), expected.A.size());
    for (std::size_t i = 0; i < expected.A.size(); ++i) EXPECT_NEAR(w.e.A[i], expected.A[i], 1e-10);
    for (std::size_t i = 0; i < expected.b.size(); ++i) EXPECT_NEAR(w.e.b[i], expected.b[i], 1e-10);
    // Without a power, or without the kernel's transform, the fit is unweighted, to the bit.
    const KernelNormalEquations unweighted = kernelNormalEquations(x, z, Ks, 0.0, gradientPower(H, W), plain, transforms);
    w.misfitPower = 0.0;
    kernelNormalEquations(x, z, Ks, 0.0, gradientPower(H, W), plain, transforms, w);
    EXPECT_EQ(0, std::memcmp(w.e.A.data(), unweighted.A.data(), sizeof(double) * unweighted.A.size()));
  }
}

// The wide passes: the plain form against direct sums, and every form this
// processor runs against the plain one bit for bit (odd sizes, so that the
// lanes' tails are used; NaN and infinities pass through as the plain form
// passes them).
TEST(PhotographCore, WidePassesGiveThePlainFormsBitsAtEveryWidth) {
  std::mt19937 generator(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  const PassWidth widths[] = {PassWidth::avx2, PassWidth::avx512, PassWidth::widest};
  for (int n : {1, 7, 61, 200}) {
    std::vector<double> A(static_cast<std::size_t>(n) * n), w(n);
    for (double& a : A) a = normal(generator);
    for (double& x : w) x = normal(generator);
    if (n > 7) A[3] = std::numeric_limits<double>::infinity();
    std::vector<double> plain(n);
    denseProductRows(A.data(), n, w.data(), plain.data(), 0, n, PassWidth::plain);
    for (int i = 0; i < n; ++i) {
      double direct = 0.0;
      for (int j = 0; j < n; ++j) direct += A[i + static_cast<std::size_t>(n) * j] * w[j];
      EXPECT_EQ(std::isnan(plain[i]), std::isnan(direct));
      if (!std::isnan(direct)) {
        EXPECT_DOUBLE_EQ(plain[i], direct);
      }
    }
    for (PassWidth width : widths) {
      if (!passWidthRuns(width)) continue;
      std::vector<double> v(n, 7.0);
      const int first = n / 3, last = n - n / 5;
      denseProductRows(A.data(), n, w.data(), v.data(), first, last, width);
      for (int i = 0; i < n; ++i) {
        if (i < first || i >= last) EXPECT_EQ(v[i], 7.0);
        else EXPECT_EQ(std::memcmp(&v[i], &plain[i], sizeof(double)), 0) << "n " << n << " row " << i;
      }
    }
  }
  for (const auto& size : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {37, 29}, {64, 48}}) {
    const int H = size.first, W = size.second;
    Grid<float> x(H, W), plain(H, W);
    for (std::size_t i = 0; i < x.size(); ++i) x.data()[i] = static_cast<float>(normal(generator));
    if (x.size() > 20) x.data()[17] = std::numeric_limits<float>::quiet_NaN();
    const float xScale = 0.37f, threshold = 0.5f;
    splitGradientAdjoint(x, xScale, threshold, 0, W, plain, PassWidth::plain);
    // The direct rule: gradients zero where their squared length is below
    // the threshold, then the adjoint of the periodic differences.
    auto at = [&](int r, int c) { return x.data()[wrap(r, H) + static_cast<std::size_t>(H) * wrap(c, W)] * xScale; };
    auto gradients = [&](int r, int c) {
      const float dx = at(r, c) - at(r, c - 1), dy = at(r, c) - at(r - 1, c);
      const bool small = dx * dx + dy * dy < threshold;
      return std::make_pair(small ? 0.0f : dx, small ? 0.0f : dy);
    };
    for (int c = 0; c < W; ++c)
      for (int r = 0; r < H; ++r) {
        const float direct = gradients(r, c).first - gradients(r, c + 1).first + gradients(r, c).second -
                             gradients(r + 1, c).second;
        const float got = plain.data()[r + static_cast<std::size_t>(H) * c];
        EXPECT_EQ(std::isnan(got), std::isnan(direct));
        if (!std::isnan(direct)) {
          EXPECT_FLOAT_EQ(got, direct);
        }
      }
    for (PassWidth width : widths) {
      if (!passWidthRuns(width)) continue;
      Grid<float> out(H, W);
      std::fill(out.data(), out.data() + out.size(), 7.0f);
      const int first = W / 3, last = W - W / 4;
      splitGradientAdjoint(x, xScale, threshold, first, last, out, width);
      for (int c = 0; c < W; ++c)
        for (int r = 0; r < H; ++r) {
          const std::size_t i = r + static_cast<std::size_t>(H) * c;
          if (c < first || c >= last) {
            EXPECT_EQ(out.data()[i], 7.0f);
          } else {
            EXPECT_EQ(std::memcmp(&out.data()[i], &plain.data()[i], sizeof(float)), 0) << H << "x" << W;
          }
        }
    }
  }
}

// The projection onto the simplex: no point of it on a fine grid (three
// coordinates) is nearer.
TEST(PhotographCore, SimplexProjectionIsTheNearestPointOfTheSimplex) {
  std::mt19937 generator(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> sorted;
  for (int t = 0; t < 50; ++t) {
    // projectSimplex works in place on v, so w keeps the point that distances are measured from.
    std::vector<double> w = {normal(generator), normal(generator), normal(generator)}, v = w;
    projectSimplex(v, sorted);
    auto distance = [&](double a, double b, double c) {
      return (a - w[0]) * (a - w[0]) + (b - w[1]) * (b - w[1]) + (c - w[2]) * (c - w[2]);
    };
    EXPECT_NEAR(v[0] + v[1] + v[2], 1.0, 1e-12);
    EXPECT_GE(*std::min_element(v.begin(), v.end()), 0.0);
    const double best = distance(v[0], v[1], v[2]);
    // The third coordinate is what a and b leave of 200, so each grid point sums to 1 with no
    // negative part. The 1e-12 allows for rounding when a grid point all but coincides with the
    // projection.
    for (int a = 0; a <= 200; ++a)
      for (int b = 0; a + b <= 200; ++b) EXPECT_LE(best, distance(a / 200.0, b / 200.0, (200 - a - b) / 200.0) + 1e-12);
  }
}

// The projection sorts only the values near its shift and above: the same
// bits as the rule run over every value sorted, on vectors like the kernel
// steps' (most values far below the shift, a few near it), with ties, with
// values on both sides of it by a rounding, and of every length up to a
// large kernel's.
TEST(PhotographCore, SimplexProjectionGivesTheFullSortsBits) {
  auto reference = [](std::vector<double> w) {
    std::vector<double> sorted = w;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    double cumulative = 0.0, shift = 0.0;
    for (std::size_t j = 0; j < sorted.size(); ++j) {
      cumulative += sorted[j];
      const double c = cumulative - 1.0;
      if (sorted[j] - c / static_cast<double>(j + 1) > 0.0) shift = c / static_cast<double>(j + 1);
    }
    for (double& v : w) v = std::max(v - shift, 0.0);
    return w;
  };
  std::mt19937 generator(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> sorted;
  const int lengths[] = {1, 2, 3, 9, 49, 169, 961, 2025};
  for (int n : lengths)
    for (int kind = 0; kind < 6; ++kind)
      for (int t = 0; t < 40; ++t) {
        std::vector<double> w(n);
        for (double& v : w) {
          switch (kind) {
            case 0: v = normal(generator); break;                          // spread on both sides
            case 1: v = 1e-3 * normal(generator) + 1.0 / n; break;         // all near the shift
            case 2: v = uniform(generator) < 0.1 ? uniform(generator) : -1e-4 * uniform(generator); break;  // a kernel step
            case 3: v = std::round(4.0 * uniform(generator)) / 8.0; break;  // ties
            case 4: v = 1e6 * normal(generator); break;                    // large
            default: v = 1e-9 * normal(generator); break;                  // tiny
          }
        }
        // A copy of a value at the reference's shift, where the rule's
        // test is decided by rounding.
        if (n > 2 && t % 2 == 0) {
          std::vector<double> first = reference(w);
          double shift = 0.0;
          for (int i = 0; i < n; ++i)
            if (first[i] > 0.0) {
              shift = w[i] - first[i];
              break;
            }
          w[n - 1] = shift;
          w[n - 2] = std::nextafter(shift, 0.0);
        }
        std::vector<double> v = w;
        projectSimplex(v, sorted);
        const std::vector<double> expected = reference(w);
        ASSERT_EQ(0, std::memcmp(v.data(), expected.data(), sizeof(double) * n)) << "n " << n << " kind " << kind << " case " << t;
      }
}

// The capped projection is the full sort's shift held within [0, cap]: the
// plain projection's bits while its shift lies inside, max(w, 0) at a cap of
// 0 or where the shift would raise the values, a sum above 1 past the cap.
TEST(PhotographCore, CappedSimplexProjectionHoldsTheShiftWithinItsCap) {
  std::mt19937 generator(17);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> sorted;
  for (int t = 0; t < 200; ++t) {
    const int n = 1 + static_cast<int>(uniform(generator) * 60);
    std::vector<double> w(n);
    // Sums of the positive values from well below 1 to well above it.
    const double level = std::pow(10.0, 2.0 * uniform(generator) - 1.0) / n;
    for (double& v : w) v = level * (3.0 * uniform(generator) - 0.5);
    std::vector<double> plain = w;
    projectSimplex(plain, sorted);
    double shift = 0.0;
    for (int i = 0; i < n; ++i)
      if (plain[i] > 0.0) {
        shift = w[i] - plain[i];
        break;
      }
    for (double cap : {0.0, 0.5 * std::abs(shift), 2.0 * std::abs(shift) + 1e-3, 1e9}) {
      std::vector<double> v = w;
      projectSimplexCapped(v, sorted, cap);
      const double held = std::min(std::max(shift, 0.0), cap);
      double total = 0.0;
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(v[i], std::max(w[i] - held, 0.0), 1e-12 * (1.0 + std::abs(w[i])));
        total += v[i];
      }
      if (shift >= 0.0 && cap >= shift) {
        EXPECT_EQ(0, std::memcmp(v.data(), plain.data(), sizeof(double) * n));
      } else if (shift > cap) {
        EXPECT_GE(total, 1.0 - 1e-12);
      } else {
        EXPECT_LE(total, 1.0 + 1e-12);
      }
    }
  }
}

// The capped programme against its three regimes solved apart by slow
// projected gradients: the non-negative least squares when its sum is at
// most 1; else, the same with the cap's pedestal subtracted from b when that
// still sums to 1 or more; else the unit sum exactly; each divided by its
// sum.  A cap of 0 gives the non-negative form's bits.
TEST(PhotographCore, CappedKernelProgrammeSolvesItsThreeRegimes) {
  std::mt19937 generator(23);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int n = 16;
  auto slow = [&](const KernelNormalEquations& e, const std::vector<double>& shiftB, bool unitSum) {
    double L = 0.0;
    for (int i = 0; i < n; ++i) {
      double row = 0.0;
      for (int j = 0; j < n; ++j) row += std::abs(e.A[i + static_cast<std::size_t>(n) * j]);
      L = std::max(L, row);
    }
    std::vector<double> v(n, 1.0 / n), sorted;
    for (int it = 0; it < 200000; ++it) {
      std::vector<double> next(n);
      for (int i = 0; i < n; ++i) {
        double g = -e.b[i] + shiftB[i];
        for (int j = 0; j < n; ++j) g += e.A[i + static_cast<std::size_t>(n) * j] * v[j];
        next[i] = v[i] - g / L;
      }
      if (unitSum) projectSimplex(next, sorted);
      else
        for (double& x : next) x = std::max(x, 0.0);
      v.swap(next);
    }
    return v;
  };
  auto sum = [](const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
  };
  struct Case {
    double bScale, cap;
  };
  // The free sum below 1, and above it with the cap's pedestal small or
  // large against the gap.
  const Case cases[] = {{0.3, 2.0}, {3.0, 0.01}, {3.0, 2.0}, {3.0, 50.0}, {1.2, 20.0}, {3.0, 0.0}};
  int t = 0;
  for (const Case& c : cases) {
    KernelNormalEquations e;
    e.n = n;
    e.A.assign(static_cast<std::size_t>(n) * n, 0.0);
    e.b.assign(n, 0.0);
    std::vector<double> G(3 * n * n), truth(n);
    for (double& g : G) g = normal(generator);
    for (int j = 0; j < n; ++j) truth[j] = std::abs(normal(generator)) / n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double a = 0.0;
        for (int r = 0; r < 3 * n; ++r) a += G[r + 3 * n * i] * G[r + 3 * n * j];
        e.A[i + static_cast<std::size_t>(n) * j] = a / (3 * n) + (i == j ? 0.5 : 0.0);
      }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) e.b[i] += e.A[i + static_cast<std::size_t>(n) * j] * truth[j];
      e.b[i] = c.bScale * (e.b[i] / sum(truth) + 0.02 * normal(generator) / n);
    }
    RefinementTuning tuning;
    tuning.pedestalCap = c.cap;
    tuning.programmeIterations = 5000;
    tuning.programmeTolerance = 1e-14;
    const std::vector<double> v0(n, 1.0 / n);
    const std::vector<double> v = solveKernelProgramme(e, v0, KernelStepForm::unitSumCappedPedestal, tuning);
    double trace = 0.0;
    for (int i = 0; i < n; ++i) trace += e.A[i + static_cast<std::size_t>(n) * i];
    const double pedestal = c.cap * (trace / n) / n;
    std::vector<double> expected = slow(e, std::vector<double>(n, 0.0), false);
    if (sum(expected) > 1.0) {
      expected = slow(e, std::vector<double>(n, pedestal), false);
      if (sum(expected) < 1.0) expected = slow(e, std::vector<double>(n, 0.0), true);
    }
    const double total = sum(expected);
    EXPECT_NEAR(sum(v), 1.0, 1e-12) << "case " << t;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(v[i], expected[i] / total, 1e-7) << "case " << t << " tap " << i;
    if (c.cap == 0.0) {
      const std::vector<double> plain = solveKernelProgramme(e, v0, KernelStepForm::nonNegativeThenScaled, tuning);
      EXPECT_EQ(0, std::memcmp(v.data(), plain.data(), sizeof(double) * n));
    }
    ++t;
  }
}

// The score by the direct transform of the window placed where the
// retrieval cut it (o = floor(N/2) - floor(K/2)), both spectra scaled to sum 1.
TEST(PhotographCore, SpectrumFitScoreIsTheDirectRelativeError) {
  const double pi = 3.141592653589793;
  for (const auto& c : std::vector<std::array<int, 2>>{{12, 5}, {13, 5}, {11, 6}}) {
    // The window has a border of one around the K x K kernel: N = 12, W = 5 gives K = 3 and o = 6
    // - 1 = 5, so it covers 5 to 9.
    const int N = c[0], W = c[1], K = W - 2, o = N / 2 - K / 2;
    Image P = randomImage(N, N, 21), w = randomImage(W, W, 22);
    // Squaring makes the random values usable as a power spectrum: none is negative, and the total
    // they are divided by is positive.
    for (double& v : P.values) v = v * v;
    double total = 0.0, norm = 0.0;
    for (double v : P.values) total += v;
    Image Pn = P;
    for (double& v : Pn.values) {
      v /= total;
      norm += v * v;
    }
    Image direct(N, N);
    double directTotal = 0.0;
    for (int v = 0; v < N; ++v)
      for (int u = 0; u < N; ++u) {
        // Frequency zero sits at index N / 2 on both axes, in the direct sum as in P.
        std::complex<double> s = 0.0;
        for (int b = 0; b < W; ++b)
          for (int a = 0; a < W; ++a)
            s += w(a, b) * std::polar(1.0, -2.0 * pi * ((u - N / 2) * (o + a) + (v - N / 2) * (o + b)) / N);
        directTotal += (direct(u, v) = std::norm(s));
      }
    double e = 0.0;
    for (std::size_t i = 0; i < direct.size(); ++i) e += std::pow(direct.values[i] / directTotal - Pn.values[i], 2);
    // P goes in unscaled, so the scaling to sum 1 is part of what is tested. The score is the root
    // of the squared error over the root of the squared norm.
    const Ranking r = rankKernels(P, w.data(), W, 1);
    EXPECT_NEAR(r.scores[0], std::sqrt(e) / std::sqrt(norm), 1e-12);
  }
}

// Discs and boxes on a grey ground (the deblurring prior's ideal), 1 % noise.
Image scene(int side, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Image x(side, side, 0.3);
  for (int s = 0; s < 16; ++s) {
    const double r0 = side * uniform(generator), c0 = side * uniform(generator), radius = 4 + 10 * uniform(generator);
    const double value = uniform(generator);
    for (int c = 0; c < side; ++c)
      for (int r = 0; r < side; ++r)
        if (s % 2 ? std::hypot(r - r0, c - c0) < radius : std::abs(r - r0) < radius && std::abs(c - c0) < 0.6 * radius)
          x(r, c) = value;
  }
  return x;
}

TEST(PhotographCore, HeldBackPixelsTellABlurFromNoBlur) {
  const int side = 140, K = 7, n = side - K + 1;
  Image k(K, K, 0.0);  // a diagonal stroke with a hook
  for (int i = 0; i < K; ++i) k(i, i) = 1.0;
  k(5, 2) = k(6, 1) = 0.5;
  double total = 0.0;
  for (double v : k.values) total += v;
  for (double& v : k.values) v /= total;
  const Image x = scene(side, 3);
  std::mt19937 generator(4);
  std::normal_distribution<double> noise(0.0, 0.01);
  Image blurred(n, n), sharp(n, n);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) {
      double sum = 0.0;  // conv2(x, k, 'valid')
      for (int j = 0; j < K; ++j)
        for (int i = 0; i < K; ++i) sum += k(i, j) * x(r + K - 1 - i, c + K - 1 - j);
      blurred(r, c) = sum + noise(generator);
      sharp(r, c) = x(r + K / 2, c + K / 2) + noise(generator);
    }
  const Mask observed(n, n, 1);
  Image box(K, K, 1.0 / (K * K));
  // The true kernel predicts the blurred photograph's held-back pixels
  // better than no blur; on the sharp one a blur predicts them far worse.
  KernelDiagnostics onBlurred, onSharp, tooSmall;
  judgeHeldBack(k, blurred, observed, 0.01, onBlurred);
  judgeHeldBack(box, sharp, observed, 0.01, onSharp);
  EXPECT_LT(onBlurred.heldBackError, 0.9 * onBlurred.heldBackErrorNoBlur);
  EXPECT_GT(onSharp.heldBackError, 2 * onSharp.heldBackErrorNoBlur);
  // Under 4 K a side: not measured.
  judgeHeldBack(k, Image(4 * K - 1, n, 0.5), Mask(4 * K - 1, n, 1), 0.01, tooSmall);
  EXPECT_TRUE(std::isnan(tooSmall.heldBackError) && std::isnan(tooSmall.heldBackErrorNoBlur));

  // The verdict: the other figures in bounds, the held-back ratio decides.
  const VerdictLimits limits;
  KernelDiagnostics d;
  d.spectrumError = 0.5;
  d.spectrumErrorNoBlur = 1.0;
  d.spread = 20.0;
  d.edgeMass = 0.01;
  d.heldBackError = 1.2;
  d.heldBackErrorNoBlur = 1.0;
  const KernelVerdict worse = verdictOf(d, limits);
  EXPECT_EQ(worse.verdict, "predicts worse than no blur");
  EXPECT_EQ(worse.warningId, "estimateKernel:untrustedPrediction");
  EXPECT_LT(worse.confidence, 0.5);
  d.heldBackError = 0.8;
  const KernelVerdict good = verdictOf(d, limits);
  EXPECT_EQ(good.verdict, "good");
  EXPECT_TRUE(good.warningId.empty());
  EXPECT_NEAR(good.confidence, std::log2(limits.heldBackRatio / 0.8) / 4 + 0.5, 1e-12);  // the nearest limit
  d.heldBackError = d.heldBackErrorNoBlur = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(verdictOf(d, limits).verdict, "good");
}

TEST(PhotographCore, CentreKernelPutsTheRoundedCentroidAtTheCentre) {
  Image w(7, 6, 0.0);
  w(1, 1) = 1.0;
  w(3, 4) = 3.0;
  // Counted from 1, the centroid is row (2 + 4 * 3) / 4 = 3.5 (rounded up,
  // half away from zero) and column (2 + 5 * 3) / 4 = 4.25: 0-based (3, 3)
  // goes to the centre (2, 2).
  const Image k = centreKernel(w, 5);
  // Everything moves by (-1, -1): the weight 3 goes from (3, 4) to (2, 3) and the weight 1 from
  // (1, 1) to (0, 0). The values are not rescaled.
  EXPECT_EQ(k(2, 2), 0.0);
  EXPECT_EQ(k(2, 3), 3.0);
  EXPECT_EQ(k(0, 0), 1.0);
  // A kernel of zeros has no centroid, as its total weight is zero; it must come back as zeros.
  EXPECT_EQ(centreKernel(Image(3, 3, 0.0), 3).values, Image(3, 3, 0.0).values);
}

// Grids of splitArea pixels or more are transformed in blocks over threads:
// against direct sums at sampled frequencies, back to the grid, and the
// same bits on one thread or many.  Sizes with a short last block of
// columns and of rows, and without.
template <typename T>
void checkSplitTransforms(int rows, int cols, double tolerance) {
  ASSERT_TRUE(RealTransforms::splits(rows, cols));
  Grid<T> x(rows, cols);
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (T& v : x.values) v = static_cast<T>(uniform(generator));
  auto transformOn = [&](int threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    RealTransforms transforms;
    HalfSpectrum<T> X(rows, cols);
    transforms.forward(x, X);
    HalfSpectrum<T> copy = X;
    Grid<T> back(rows, cols);
    transforms.backward(copy, back);
    return std::make_pair(X, back);
  };
  const auto one = transformOn(1), many = transformOn(8);
  EXPECT_EQ(one.first.values, many.first.values) << rows << " x " << cols;
  EXPECT_EQ(one.second.values, many.second.values) << rows << " x " << cols;
  const double pi = 3.141592653589793;
  std::uniform_int_distribution<int> pickU(0, rows / 2), pickV(0, cols - 1);
  for (int sample = 0; sample < 12; ++sample) {
    const int u = sample == 0 ? rows / 2 : pickU(generator), v = sample == 0 ? cols - 1 : pickV(generator);
    std::complex<double> direct = 0.0;
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r)
        direct += static_cast<double>(x(r, c)) * std::polar(1.0, -2.0 * pi * (static_cast<double>(u) * r / rows +
                                                                               static_cast<double>(v) * c / cols));
    const std::complex<T> got = one.first.values[u + static_cast<std::size_t>(rows / 2 + 1) * v];
    EXPECT_NEAR(std::abs(std::complex<double>(got.real(), got.imag()) - direct), 0.0,
                tolerance * std::sqrt(static_cast<double>(rows) * cols))
        << rows << " x " << cols << " at " << u << ", " << v;
  }
  const double n = static_cast<double>(rows) * cols;
  for (std::size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(static_cast<double>(one.second.values[i]) / n, static_cast<double>(x.values[i]), tolerance);
}

TEST(PhotographCore, SplitTransformsAreTheDirectSumsOnAnyNumberOfThreads) {
  checkSplitTransforms<double>(170, 162, 1e-12);
  checkSplitTransforms<double>(192, 160, 1e-12);
  checkSplitTransforms<float>(170, 162, 2e-5);
  checkSplitTransforms<float>(192, 160, 2e-5);
}

// A forward and a backward transform of a seeded grid on a fresh object, as
// one call runs them: the spectrum and the grid back, bit for bit.
template <typename T>
std::vector<T> transformBits(RealTransforms& transforms, int rows, int cols) {
  Grid<T> x(rows, cols);
  std::mt19937 generator(static_cast<unsigned>(rows * 1000 + cols));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (T& v : x.values) v = static_cast<T>(uniform(generator));
  HalfSpectrum<T> X(rows, cols);
  transforms.forward(x, X);
  std::vector<T> bits;
  for (const std::complex<T>& v : X.values) {
    bits.push_back(v.real());
    bits.push_back(v.imag());
  }
  transforms.backward(X, x);
  bits.insert(bits.end(), x.values.begin(), x.values.end());
  return bits;
}

template <typename T>
std::vector<T> freshTransformBits(int rows, int cols) {
  RealTransforms transforms;
  return transformBits<T>(transforms, rows, cols);
}

// Plans are kept across calls by size and precision, at most keptPlanSets
// of them, the least recently used dropped first; a call that holds dropped
// or released plans still transforms with them; plans made again, with the
// host's measured wisdom about, give the same bits.
TEST(PhotographCore, TransformPlansAreKeptAcrossCallsWithinTheirBound) {
  releaseKeptTransforms();
  const int small = 40, wide = 170, tall = 162;  // a 2-D plan and a split one
  ASSERT_FALSE(RealTransforms::splits(small, small));
  ASSERT_TRUE(RealTransforms::splits(wide, tall));
  const std::vector<double> smallBits = freshTransformBits<double>(small, small);
  const std::vector<double> splitBits = freshTransformBits<double>(wide, tall);
  const std::vector<float> splitSingleBits = freshTransformBits<float>(wide, tall);
  EXPECT_EQ(keptPlanSetCount(), 3u);
  EXPECT_EQ(freshTransformBits<double>(wide, tall), splitBits);
  EXPECT_EQ(keptPlanSetCount(), 3u);

  RealTransforms holding;  // a call running while others plan
  EXPECT_EQ(transformBits<double>(holding, small, small), smallBits);
  EXPECT_EQ(transformBits<float>(holding, wide, tall), splitSingleBits);
  for (int n = 1; n <= static_cast<int>(keptPlanSets); ++n) freshTransformBits<double>(small, 2 * n + 1);
  EXPECT_EQ(keptPlanSetCount(), keptPlanSets);
  EXPECT_EQ(transformBits<double>(holding, small, small), smallBits);
  EXPECT_EQ(transformBits<float>(holding, wide, tall), splitSingleBits);
  releaseKeptTransforms();
  EXPECT_EQ(keptPlanSetCount(), 0u);
  EXPECT_EQ(transformBits<float>(holding, wide, tall), splitSingleBits);

  // Planned again from nothing, beside the host's wisdom of the same size.
  Grid<double> x(small, small, 1.0);
  HalfSpectrum<double> X(small, small);
  fftw_plan measured = fftw_plan_dft_r2c_2d(small, small, x.data(), reinterpret_cast<fftw_complex*>(X.data()),
                                            FFTW_MEASURE);
  const std::vector<std::string> hostWisdom = fftwWisdomLines();
  ASSERT_FALSE(hostWisdom.empty());
  EXPECT_EQ(freshTransformBits<double>(small, small), smallBits);
  EXPECT_EQ(freshTransformBits<double>(wide, tall), splitBits);
  EXPECT_EQ(fftwWisdomLines(), hostWisdom);
  fftw_destroy_plan(measured);
  fftw_forget_wisdom();
}

// Calls on several threads at once, over more sizes than are kept, so that
// plans are made, found and dropped while others run with them.
TEST(PhotographCore, TransformPlansAreSharedSafelyByCallsOnSeveralThreads) {
  releaseKeptTransforms();
  std::vector<std::pair<int, int>> sizes;
  for (int n = 0; n < static_cast<int>(keptPlanSets) + 8; ++n) sizes.push_back({20 + 2 * n, 24 + n});
  sizes.push_back({170, 162});
  std::vector<std::vector<double>> expected;
  std::vector<std::vector<float>> expectedSingle;
  for (const auto& size : sizes) {
    expected.push_back(freshTransformBits<double>(size.first, size.second));
    expectedSingle.push_back(freshTransformBits<float>(size.first, size.second));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> calls;
  for (int t = 0; t < 6; ++t)
    calls.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          const std::size_t s = (i * 7 + t * 5 + round) % sizes.size();
          RealTransforms transforms;
          if (transformBits<double>(transforms, sizes[s].first, sizes[s].second) != expected[s]) ++wrong;
          if ((i + t) % 3 == 0 &&
              transformBits<float>(transforms, sizes[s].first, sizes[s].second) != expectedSingle[s])
            ++wrong;
        }
    });
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(keptPlanSetCount(), keptPlanSets);
}

// The same on grids large enough for the transforms in blocks and the latent
// solve's steps in sweeps over blocks, with missing pixels followed.
TEST(PhotographCore, LargeGridsGiveTheSameResultsOnAnyNumberOfThreads) {
  Image y(184, 176);
  for (int c = 0; c < y.cols; ++c)
    for (int r = 0; r < y.rows; ++r)
      y(r, c) = 0.3 + 0.4 * ((r - 90) * (r - 90) + (c - 80) * (c - 80) < 2500) + 0.2 * (r > 130 && c < 60) +
                0.01 * std::sin(7.0 * r + 3.0 * c);
  Mask observed(y.rows, y.cols, 1);
  for (int c = 100; c < 120; ++c)
    for (int r = 20; r < 30; ++r) observed(r, c) = 0;
  Image k1(7, 7, 0.0), k2(7, 7, 0.0);
  for (int i = 1; i < 6; ++i) {
    k1(3, i) = 0.2;
    k2(i, i) = 0.2;
  }
  auto refineOn = [&](int threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    RealTransforms transforms;
    return refine(y, observed, {k1, k2}, 7, 2, 2, 0.01, RefinementTuning(), transforms, RefinementProgress());
  };
  const RefinementResult one = refineOn(1), many = refineOn(8);
  EXPECT_EQ(one.kernel.values, many.kernel.values);
  for (std::size_t i = 0; i < one.energies.size(); ++i)
    EXPECT_TRUE(one.energies[i] == many.energies[i] || (std::isnan(one.energies[i]) && std::isnan(many.energies[i])));
  auto deblurOn = [&](int threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    RealTransforms transforms;
    return deconvolve(y, observed, k2, 2e-3, 0.8, 3, transforms, nullptr).values;
  };
  EXPECT_EQ(deblurOn(1), deblurOn(8));
}

// One thread or many: the same kernel, energies and sharp image, bit for bit.
TEST(PhotographCore, ResultsAreTheSameOnAnyNumberOfThreads) {
  Image y(72, 80);
  for (int c = 0; c < y.cols; ++c)
    for (int r = 0; r < y.rows; ++r)
      y(r, c) = 0.3 + 0.4 * ((r - 30) * (r - 30) + (c - 40) * (c - 40) < 300) + 0.2 * (r > 50 && c < 30) +
                0.01 * std::sin(7.0 * r + 3.0 * c);
  Mask observed(y.rows, y.cols, 1);
  Image k1(7, 7, 0.0), k2(7, 7, 0.0);
  for (int i = 1; i < 6; ++i) {
    k1(3, i) = 0.2;
    k2(i, i) = 0.2;
  }
  const std::vector<Image> candidates = {k1, k2, k2, k1};
  auto refineOn = [&](int threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    RealTransforms transforms;
    return refine(y, observed, candidates, 7, 2, 2, 0.01, RefinementTuning(), transforms, RefinementProgress());
  };
  const RefinementResult one = refineOn(1), many = refineOn(8);
  EXPECT_EQ(one.kernel.values, many.kernel.values);
  EXPECT_EQ(one.energies.size(), many.energies.size());
  for (std::size_t i = 0; i < one.energies.size(); ++i)
    EXPECT_TRUE(one.energies[i] == many.energies[i] || (std::isnan(one.energies[i]) && std::isnan(many.energies[i])));

  std::vector<double> rgb(y.size() * 3);
  for (int c = 0; c < 3; ++c) std::copy(y.values.begin(), y.values.end(), rgb.begin() + c * y.size());
  DeblurRequest q;
  q.blurred.numeric = true;
  q.blurred.type = ElementType::double_;
  q.blurred.className = "double";
  q.blurred.dims = {72, 80, 3};
  q.blurred.data = rgb.data();
  q.kernel = q.blurred;
  q.kernel.dims = {7, 7};
  q.kernel.data = k2.data();
  const double alpha = 0.8, iterations = 4;
  q.alpha = q.blurred;
  q.alpha.dims = {1, 1};
  q.alpha.data = &alpha;
  q.numIterations = q.alpha;
  q.numIterations.data = &iterations;
  q.noiseSigma.numeric = q.lambda.numeric = true;
  q.noiseSigma.dims = q.lambda.dims = {0, 0};
  ASSERT_FALSE(validate(q).refused()) << validate(q).message;
  auto deblurOn = [&](int threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::vector<double> sharp(rgb.size());
    DeblurControl control;
    EXPECT_TRUE(run(q, sharp.data(), control));
    return sharp;
  };
  EXPECT_EQ(deblurOn(1), deblurOn(3));
}

}  // namespace
}  // namespace photograph
