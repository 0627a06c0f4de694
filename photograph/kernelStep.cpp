#include "kernelStep.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "gridPasses.h"
#include "widePasses.h"

namespace photograph {

void KernelStepWorkspace::reserve(int Hp, int Wp, int Ks) {
  const std::size_t spectrum = static_cast<std::size_t>(Hp / 2 + 1) * Wp, n = static_cast<std::size_t>(Ks) * Ks;
  X.values.reserve(spectrum);
  Z.values.reserve(spectrum);
  R.values.reserve(static_cast<std::size_t>(Hp) * Wp);
  B.values.reserve(static_cast<std::size_t>(Hp) * Wp);
  lags.reserve(static_cast<std::size_t>(2 * Ks - 1) * (2 * Ks - 1));
  strips.reserve(n * (2 * Ks - 1));
  diagonal.reserve(n);
  e.A.reserve(n * n);
  e.b.reserve(n);
}

void KernelStepWorkspace::reset(int Hp, int Wp) {
  X.reshape(Hp, Wp);
  Z.reshape(Hp, Wp);
  R.reshape(Hp, Wp);
  B.reshape(Hp, Wp);
}

namespace {

// The misfit weight of each frequency of the half spectrum (u + halfRows v),
// into weight's first values: ((ring's mean of P |Z - K X|^2) / (mean over
// every frequency))^-p, normalised to a mean of 1, each frequency counted as
// often as it appears in the full spectrum.  rings, ringOf: scratch.
void misfitWeights(const HalfSpectrum<double>& X, const HalfSpectrum<double>& Z, const HalfSpectrum<double>& K,
                   const AlignedVector<double>& power, double p, int ringCount, std::vector<double>& rings,
                   std::vector<int>& ringOf, Image& weight) {
  const int half = X.halfRows, Wp = X.cols, Hp = weight.rows;
  const std::size_t count = static_cast<std::size_t>(half) * Wp;
  ringOf.resize(count);
  rings.assign(2 * static_cast<std::size_t>(ringCount), 0.0);
  const double width = std::sqrt(0.5) / ringCount;
  auto multiplicity = [&](int u) { return (u == 0 || (Hp % 2 == 0 && u == Hp / 2)) ? 1.0 : 2.0; };
  double total = 0.0, frequencies = 0.0;
  for (int v = 0; v < Wp; ++v) {
    const double fv = static_cast<double>(v <= Wp / 2 ? v : v - Wp) / Wp;
    for (int u = 0; u < half; ++u) {
      const std::size_t i = u + static_cast<std::size_t>(half) * v;
      const double fu = static_cast<double>(u) / Hp, m = multiplicity(u);
      const double misfit = power[i] * std::norm(Z.values[i] - K.values[i] * X.values[i]);
      const int ring = std::min(ringCount - 1, static_cast<int>(std::sqrt(fu * fu + fv * fv) / width));
      ringOf[i] = ring;
      rings[ring] += m * misfit;
      rings[ringCount + ring] += m;
      total += m * misfit;
      frequencies += m;
    }
  }
  const double mean = total / frequencies;
  double largest = 0.0;
  for (int r = 0; r < ringCount; ++r) {
    rings[r] = rings[ringCount + r] > 0.0 ? rings[r] / rings[ringCount + r] : 0.0;
    largest = std::max(largest, rings[r]);
  }
  for (int r = 0; r < ringCount; ++r) rings[r] = std::pow(std::max(rings[r], 1e-12 * largest) / mean, -p);
  double sum = 0.0;
  for (int v = 0; v < Wp; ++v)
    for (int u = 0; u < half; ++u) sum += multiplicity(u) * rings[ringOf[u + static_cast<std::size_t>(half) * v]];
  const double norm = frequencies / sum;
  for (std::size_t i = 0; i < count; ++i) weight.values[i] = rings[ringOf[i]] * norm;
}

}  // namespace

void kernelNormalEquations(const Image& x, const Image& z, int Ks, double gradientVariance,
                           const AlignedVector<double>& gradientPower, const RefinementTuning& tuning,
                           RealTransforms& transforms, KernelStepWorkspace& w) {
  const int Hp = x.rows, Wp = x.cols;
  HalfSpectrum<double>& X = w.X;
  HalfSpectrum<double>& Z = w.Z;
  transforms.forward(x, X);
  transforms.forward(z, Z);
  // The gradients along both axes at once: the transform of a periodic
  // difference is the image's times D, so both products carry |Dx|^2 + |Dy|^2.
  // The backward transforms are unnormalised: 1 / (Hp Wp) goes in here.
  const double scale = 1.0 / (static_cast<double>(Hp) * Wp);
  const bool weighted = w.misfitPower > 0.0 && w.misfitKernel != nullptr;
  if (weighted)
    misfitWeights(X, Z, *w.misfitKernel, gradientPower, w.misfitPower, tuning.misfitRings, w.rings, w.ringOf, w.B);
  forColumnBlocks(X.halfRows, Wp, [&](int first, int last) {
    // As doubles: through std::complex the compiler keeps each value whole
    // and the pass off the vector lanes.
    double* __restrict xs = reinterpret_cast<double*>(X.data());
    double* __restrict zs = reinterpret_cast<double*>(Z.data());
    const double* __restrict power = gradientPower.data();
    const double* __restrict weight = weighted ? w.B.values.data() : nullptr;
    for (std::size_t i = static_cast<std::size_t>(first) * X.halfRows; i < static_cast<std::size_t>(last) * X.halfRows;
         ++i) {
      const double g = weighted ? power[i] * scale * weight[i] : power[i] * scale;
      const double ar = xs[2 * i], ai = xs[2 * i + 1], br = zs[2 * i], bi = zs[2 * i + 1];
      zs[2 * i] = (ar * br + ai * bi) * g;
      zs[2 * i + 1] = (ar * bi - ai * br) * g;
      xs[2 * i] = (ar * ar + ai * ai) * g;
      xs[2 * i + 1] = 0.0;
    }
  });
  Image& R = w.R;
  Image& B = w.B;
  transforms.backward(X, R);  // R(lag) = sum over p of g(p) g(p + lag)
  transforms.backward(Z, B);  // B(q) = sum over p of gz(p) gx(p - q)
  KernelNormalEquations& e = w.e;
  const int n = Ks * Ks, h = Ks / 2, span = 2 * Ks - 1;
  e.n = n;
  e.A.resize(static_cast<std::size_t>(n) * n);
  e.b.resize(n);
  auto wrap = [](int v, int m) { return ((v % m) + m) % m; };
  // A(i, j) depends on the offsets' difference alone: the mean of the
  // lagged products at that lag and its opposite (symmetric to the bit).
  w.lags.resize(static_cast<std::size_t>(span) * span);
  for (int dc = 1 - Ks; dc < Ks; ++dc)
    for (int dr = 1 - Ks; dr < Ks; ++dr)
      w.lags[(dr + Ks - 1) + static_cast<std::size_t>(span) * (dc + Ks - 1)] =
          0.5 * (R(wrap(dr, Hp), wrap(dc, Wp)) + R(wrap(-dr, Hp), wrap(-dc, Wp)));
  for (int j = 0; j < n; ++j) {
    const int rj = j % Ks, cj = j / Ks;
    e.b[j] = B(wrap(rj - h, Hp), wrap(cj - h, Wp));
  }
  // The diagonal is the lag-0 product itself, not a mean of two.
  const double lagZero = R(0, 0);
  // The trace summed term by term, as over the matrix's diagonal: its mean
  // is lagZero give or take the sum's rounding, which the estimates keep.
  double trace = 0.0;
  for (int i = 0; i < n; ++i) trace += lagZero;
  const double meanDiagonal = trace / n;
  const double penalty = tuning.smoothnessPerSide * Ks * meanDiagonal;
  const double uncertainty = 2.0 * static_cast<double>(Hp) * Wp * gradientVariance;
  // The penalty is the Laplacian of the 4-neighbour grid of the kernel's
  // pixels: D'D of the differences along its rows and columns.
  std::vector<double>& diagonal = w.diagonal;
  diagonal.resize(n);
  for (int c = 0; c < Ks; ++c)
    for (int r = 0; r < Ks; ++r) {
      double d = lagZero;
      d += tuning.ridge * meanDiagonal + uncertainty;
      const int neighbours[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
      for (const auto& nb : neighbours)
        if (nb[0] >= 0 && nb[0] < Ks && nb[1] >= 0 && nb[1] < Ks) d += penalty;
      diagonal[r + Ks * c] = d;
    }
  // Column j of A is n values in a row of strip j % Ks: strip r holds the
  // lags of row offset difference r' - r at every column difference, Ks
  // values each, so a column's diagonal and neighbours lie at the same
  // places of its strip whatever its column of offsets.  The neighbours'
  // penalty goes into the strips (a column at the first or last column of
  // offsets does not reach the neighbour it lacks) and so does the diagonal
  // of the inner columns; the border columns' diagonals (fewer neighbours)
  // are set after the copy.
  std::vector<double>& strips = w.strips;
  strips.resize(static_cast<std::size_t>(Ks) * Ks * span);
  for (int r = 0; r < Ks; ++r) {
    double* strip = strips.data() + static_cast<std::size_t>(r) * Ks * span;
    for (int c = 0; c < span; ++c) {
      const double* lag = w.lags.data() + (Ks - 1 - r) + static_cast<std::size_t>(span) * c;
      for (int ri = 0; ri < Ks; ++ri) strip[ri + static_cast<std::size_t>(Ks) * c] = lag[ri];
    }
    if (Ks == 1) continue;
    const int at = r + Ks * (Ks - 1);
    if (Ks > 2) strip[at] = diagonal[r + Ks];
    if (r > 0) strip[at - 1] -= penalty;
    if (r + 1 < Ks) strip[at + 1] -= penalty;
    strip[at - Ks] -= penalty;
    strip[at + Ks] -= penalty;
  }
  forColumnBlocks(n, n, [&](int first, int last) {
    for (int j = first; j < last; ++j) {
      const int rj = j % Ks, cj = j / Ks;
      const double* from = strips.data() + static_cast<std::size_t>(rj) * Ks * span + static_cast<std::size_t>(Ks) * (Ks - 1 - cj);
      double* column = e.A.data() + static_cast<std::size_t>(n) * j;
      std::copy(from, from + n, column);
      if (cj == 0 || cj == Ks - 1) column[j] = diagonal[j];
    }
  });
}

KernelNormalEquations kernelNormalEquations(const Image& x, const Image& z, int Ks, double gradientVariance,
                                            const AlignedVector<double>& gradientPower,
                                            const RefinementTuning& tuning, RealTransforms& transforms) {
  KernelStepWorkspace w(x.rows, x.cols);
  kernelNormalEquations(x, z, Ks, gradientVariance, gradientPower, tuning, transforms, w);
  return std::move(w.e);
}

namespace {

// Matrices of this side or more (the finest scales' kernels) have their
// products split into blocks of rows over threads; smaller ones take longer
// to share out than to compute.
constexpr int productSplitSize = 256;

}  // namespace

void symmetricProduct(const std::vector<double>& A, int n, const double* w, double* v) {
  if (n < productSplitSize || availableThreads() <= 1) {
    denseProductRows(A.data(), n, w, v, 0, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, n, 64), [&](const tbb::blocked_range<int>& r) {
    denseProductRows(A.data(), n, w, v, r.begin(), r.end());
  });
}

namespace {

double norm2(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

}  // namespace

// Each pass normalises x, so the norm of A * x estimates the eigenvalue. Passes end once the
// estimate settles relative to its own size, or after 1000. products, when given, is added to and
// not reset.
double largestEigenvalue(const std::vector<double>& A, int n, double tolerance, long long* products) {
  // A fixed start of positive, unequal entries (a kernel matrix's leading
  // eigenvector is far from orthogonal to it).
  std::vector<double> y(n), x(n);
  for (int i = 0; i < n; ++i) y[i] = 1.0 + 0.5 * std::sin(1.0 + i);
  double estimate = 0.0;
  for (int iteration = 0; iteration < 1000; ++iteration) {
    const double previous = estimate;
    symmetricProduct(A, n, y.data(), x.data());
    const double nx = norm2(x);
    if (nx == 0.0) return 0.0;
    for (double& v : x) v /= nx;
    symmetricProduct(A, n, x.data(), y.data());
    estimate = norm2(y);
    if (products != nullptr) *products += 2;
    if (std::abs(estimate - previous) <= tolerance * estimate) break;
  }
  return estimate;
}

namespace {

// The shift of the projection from the values above it, sorted from the
// largest: c(j) / (j + 1) at the last j where sorted[j] exceeds it, with
// c(j) the sum of the first j + 1 values less 1, summed in that order.
// cumulative: the sum of all of them, in that order.
double shiftOfSorted(const std::vector<double>& sorted, double& cumulative) {
  double shift = 0.0;
  cumulative = 0.0;
  for (std::size_t j = 0; j < sorted.size(); ++j) {
    cumulative += sorted[j];
    const double c = cumulative - 1.0;
    if (sorted[j] - c / static_cast<double>(j + 1) > 0.0) shift = c / static_cast<double>(j + 1);
  }
  return shift;
}

}  // namespace

namespace {

// The shift of the projection onto the simplex (projectSimplex below).
double simplexShift(const std::vector<double>& w, std::vector<double>& sorted) {
  const std::size_t n = w.size();
  double shift = 0.0;
  // The rule sorts every value, but only those near the shift and above
  // decide it: the shift is found by Michelot's iteration (the mean excess
  // over 1 of the values above the last estimate), the values above it
  // less a margin are sorted, and the rule runs over them alone.  The
  // values left out cannot pass its test when the rule's quantity
  // (j + 1) sorted[j] - c(j), which falls with j, is already below any
  // rounding at the largest of them; otherwise every value is sorted.
  double estimate = -std::numeric_limits<double>::infinity(), largest = 0.0, absolute = 0.0;
  for (double v : w) {
    largest = std::max(largest, std::abs(v));
    absolute += std::abs(v);
  }
  std::size_t above = n;
  for (std::size_t pass = 0; pass <= n; ++pass) {
    double sum = 0.0;
    std::size_t count = 0;
    for (double v : w)
      if (v > estimate) {
        sum += v;
        ++count;
      }
    if (count == 0) break;
    estimate = (sum - 1.0) / static_cast<double>(count);
    if (count == above && pass > 0) break;
    above = count;
  }
  bool decided = false;
  if (n > 0 && std::isfinite(estimate)) {
    const double limit = estimate - 1e-6 * (largest + 1.0);
    sorted.clear();
    double rest = -std::numeric_limits<double>::infinity();
    for (double v : w) {
      if (v >= limit) sorted.push_back(v);
      else rest = std::max(rest, v);
    }
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    double cumulative = 0.0;
    shift = shiftOfSorted(sorted, cumulative);
    decided = sorted.size() == n;
    if (!decided && !sorted.empty()) {
      const double m = static_cast<double>(sorted.size()), count = static_cast<double>(n);
      const double quantity = m * rest - (cumulative - 1.0);
      const double rounding = 8.0 * count * std::numeric_limits<double>::epsilon() * (count * largest + absolute + 1.0);
      decided = quantity < -rounding;
    }
  }
  if (!decided) {
    sorted = w;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    double cumulative = 0.0;
    shift = shiftOfSorted(sorted, cumulative);
  }
  return shift;
}

}  // namespace

void projectSimplex(std::vector<double>& w, std::vector<double>& sorted) {
  const double shift = simplexShift(w, sorted);
  for (double& v : w) v = std::max(v - shift, 0.0);
}

void projectSimplexCapped(std::vector<double>& w, std::vector<double>& sorted, double maxShift) {
  const double shift = std::min(std::max(simplexShift(w, sorted), 0.0), maxShift);
  for (double& v : w) v = std::max(v - shift, 0.0);
}

std::vector<double> solveKernelProgramme(const KernelNormalEquations& e, const std::vector<double>& v0,
                                         KernelStepForm form, const RefinementTuning& tuning,
                                         long long* products) {
  const int n = e.n;
  std::vector<double> sorted;
  const double L = largestEigenvalue(e.A, n, tuning.normTolerance, products);
  // The capped form's prox step: the multiplier's cap times the step 1 / L.
  double maxShift = 0.0;
  if (form == KernelStepForm::unitSumCappedPedestal && n > 0 && L > 0.0) {
    double trace = 0.0;
    for (int i = 0; i < n; ++i) trace += e.A[static_cast<std::size_t>(n) * i + i];
    maxShift = tuning.pedestalCap * (trace / n) / (static_cast<double>(n) * L);
  }
  auto project = [&](std::vector<double>& w) {
    if (form == KernelStepForm::unitSumInside) projectSimplex(w, sorted);
    else if (form == KernelStepForm::unitSumCappedPedestal) projectSimplexCapped(w, sorted, maxShift);
    else
      for (double& v : w) v = std::max(v, 0.0);
  };
  std::vector<double> v = v0, w, next(n), gradient(n), difference(n);
  project(v);
  w = v;
  double t = 1.0;
  for (int it = 0; it < tuning.programmeIterations; ++it) {
    symmetricProduct(e.A, n, w.data(), gradient.data());
    if (products != nullptr) ++*products;
    for (int i = 0; i < n; ++i) next[i] = w[i] - (gradient[i] - e.b[i]) / L;
    project(next);
    const double tNext = (1.0 + std::sqrt(1.0 + 4.0 * t * t)) / 2.0;
    double change = 0.0, size = 0.0;
    for (int i = 0; i < n; ++i) {
      difference[i] = next[i] - v[i];
      w[i] = next[i] + ((t - 1.0) / tNext) * difference[i];
      change += difference[i] * difference[i];
      size += next[i] * next[i];
    }
    v.swap(next);
    if (std::sqrt(change) < tuning.programmeTolerance * std::sqrt(size)) break;
    t = tNext;
  }
  if (form != KernelStepForm::unitSumInside) {
    double total = 0.0;
    for (double x : v) total += x;
    if (total > 0.0) {
      for (double& x : v) x /= total;
    } else {
      v = v0;
    }
  }
  return v;
}

Image kernelStep(const Image& x, const Image& z, const Image& k, double gradientVariance,
                 const AlignedVector<double>& gradientPower, KernelStepForm form, const RefinementTuning& tuning,
                 RealTransforms& transforms, long long* products) {
  KernelStepWorkspace w(x.rows, x.cols);
  return kernelStep(x, z, k, gradientVariance, gradientPower, form, tuning, transforms, w, products);
}

Image kernelStep(const Image& x, const Image& z, const Image& k, double gradientVariance,
                 const AlignedVector<double>& gradientPower, KernelStepForm form, const RefinementTuning& tuning,
                 RealTransforms& transforms, KernelStepWorkspace& w, long long* products) {
  kernelNormalEquations(x, z, k.rows, gradientVariance, gradientPower, tuning, transforms, w);
  const KernelNormalEquations& e = w.e;
  const std::vector<double> v0(k.values.begin(), k.values.end());
  const std::vector<double> v = solveKernelProgramme(e, v0, form, tuning, products);
  Image out(k.rows, k.cols);
  std::copy(v.begin(), v.end(), out.values.begin());
  return out;
}

}  // namespace photograph
