#include "refinement.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "kernelChoice.h"
#include "kernelStep.h"
#include "latentImage.h"
#include "pyramid.h"
#include "smoothPadding.h"

namespace photograph {

namespace {

// kernelEnergy in the grids given: placed (zeros) and K for the kernel's
// transform, X and blurred.
double energyIn(const Image& x, const Image& z, const Image& k, const Mask& fitMask, double lambda,
                const RefinementTuning& tuning, RealTransforms& transforms, Image& placed, HalfSpectrum<double>& K,
                HalfSpectrum<double>& X, Image& blurred) {
  const int Hp = x.rows, Wp = x.cols;
  kernelTransform(k, placed, K, transforms);
  transforms.forward(x, X);
  const double scale = 1.0 / (static_cast<double>(Hp) * Wp);
  for (std::size_t i = 0; i < X.size(); ++i) {
    const std::complex<double> a = X.values[i], b = K.values[i];
    X.values[i] = {(a.real() * b.real() - a.imag() * b.imag()) * scale,
                   (a.real() * b.imag() + a.imag() * b.real()) * scale};
  }
  transforms.backward(X, blurred);
  double residual = 0.0;
  long long edges = 0;
  for (int c = 0; c < Wp; ++c) {
    const int before = c == 0 ? Wp - 1 : c - 1;
    for (int r = 0; r < Hp; ++r) {
      if (!fitMask(r, c)) continue;
      const double d = blurred(r, c) - z(r, c);
      residual += d * d;
      const double gx = x(r, c) - x(r, before), gy = x(r, c) - x(r == 0 ? Hp - 1 : r - 1, c);
      if (gx * gx + gy * gy > tuning.gradientFloor) ++edges;
    }
  }
  return residual + lambda * static_cast<double>(edges);
}


// STUDY: the kernel's transform on the anchor's grid and back.
using Cplx = std::complex<double>;

std::vector<Cplx> turns(int G, double sign) {
  std::vector<Cplx> t(G);
  const double pi = std::acos(-1.0);
  for (int m = 0; m < G; ++m) t[m] = std::polar(1.0, sign * 2.0 * pi * m / G);
  return t;
}

// F(u, v) = sum k(r, c) e^{-i theta ((r - h) u + (c - h) v)}, h = side / 2.
std::vector<Cplx> dftOf(const Image& k, int G) {
  const std::vector<Cplx> e = turns(G, -1.0);
  const int S = k.rows, h = S / 2;
  auto at = [&](long long m) { return e[((m % G) + G) % G]; };
  std::vector<Cplx> A(static_cast<std::size_t>(G) * S);
  for (int c = 0; c < S; ++c)
    for (int u = 0; u < G; ++u) {
      Cplx a = 0.0;
      for (int r = 0; r < S; ++r) a += k(r, c) * at(static_cast<long long>(r - h) * u);
      A[u + static_cast<std::size_t>(G) * c] = a;
    }
  std::vector<Cplx> F(static_cast<std::size_t>(G) * G);
  for (int v = 0; v < G; ++v)
    for (int u = 0; u < G; ++u) {
      Cplx a = 0.0;
      for (int c = 0; c < S; ++c) a += A[u + static_cast<std::size_t>(G) * c] * at(static_cast<long long>(c - h) * v);
      F[u + static_cast<std::size_t>(G) * v] = a;
    }
  return F;
}

// The real part of the inverse on the side x side window around offset 0.
Image windowOf(const std::vector<Cplx>& F, int G, int S) {
  const std::vector<Cplx> e = turns(G, 1.0);
  const int h = S / 2;
  auto at = [&](long long m) { return e[((m % G) + G) % G]; };
  std::vector<Cplx> B(static_cast<std::size_t>(S) * G);
  for (int v = 0; v < G; ++v)
    for (int r = 0; r < S; ++r) {
      Cplx a = 0.0;
      for (int u = 0; u < G; ++u) a += F[u + static_cast<std::size_t>(G) * v] * at(static_cast<long long>(r - h) * u);
      B[r + static_cast<std::size_t>(S) * v] = a;
    }
  Image k(S, S);
  const double scale = 1.0 / (static_cast<double>(G) * G);
  for (int c = 0; c < S; ++c)
    for (int r = 0; r < S; ++r) {
      Cplx a = 0.0;
      for (int v = 0; v < G; ++v) a += B[r + static_cast<std::size_t>(S) * v] * at(static_cast<long long>(c - h) * v);
      k(r, c) = a.real() * scale;
    }
  return k;
}

// The weighted magnitude term added to the programme: A += m T, b += m t,
// t from sqrt(P) with the current kernel's phase.
void addAnchor(KernelNormalEquations& e, const Image& k, const SpectrumAnchor& a, double m) {
  const int Ks = k.rows, n = Ks * Ks, G = a.G;
  std::vector<Cplx> F = dftOf(k, G);
  for (std::size_t i = 0; i < F.size(); ++i) {
    const double magnitude = std::abs(F[i]);
    const Cplx phase = magnitude > 1e-12 ? F[i] / magnitude : Cplx(1.0, 0.0);
    F[i] = a.weight[i] * std::sqrt(a.power[i]) * phase;
  }
  const Image t = windowOf(F, G, Ks);
  for (int i = 0; i < n; ++i) e.b[i] += m * t.values[i];
  for (int j = 0; j < n; ++j) {
    const int rj = j % Ks, cj = j / Ks;
    for (int i = 0; i < n; ++i) {
      const int ri = i % Ks, ci = i / Ks;
      e.A[i + static_cast<std::size_t>(n) * j] += m * a.lags(ri - rj + Ks - 1, ci - cj + Ks - 1);
    }
  }
}

// Error-reduction rounds: |K| moved towards sqrt(P) where the two disagree
// strongly, the phase kept, back to a non-negative kernel of unit sum.
Image reduceError(Image k, const SpectrumAnchor& a, const RefinementTuning& tuning) {
  const int Ks = k.rows, G = a.G;
  for (int round = 0; round < tuning.spectrumRounds; ++round) {
    std::vector<Cplx> F = dftOf(k, G);
    for (std::size_t i = 0; i < F.size(); ++i) {
      if (a.weight[i] <= 0.0) continue;
      const double m = std::abs(F[i]), p = a.power[i];
      const double mf = m * m + tuning.spectrumFloor, pf = p + tuning.spectrumFloor;
      if (mf <= tuning.spectrumDisagree * pf && mf * tuning.spectrumDisagree >= pf) continue;
      const double share = tuning.spectrumBlend * a.weight[i];
      const double target = (1.0 - share) * m + share * std::sqrt(p);
      F[i] = m > 1e-12 ? F[i] * (target / m) : Cplx(target, 0.0);
    }
    Image next = windowOf(F, G, Ks);
    double total = 0.0;
    for (double& v : next.values) total += (v = std::max(v, 0.0));
    if (!(total > 0.0)) break;
    for (double& v : next.values) v /= total;
    k = std::move(next);
  }
  return k;
}

// The anchor at a scale of factor f (its pixels 1/f of the photograph's)
// for kernels of side Ks: P (N x N, centred) read at f times the scale's
// frequencies by bilinear interpolation.
SpectrumAnchor anchorAt(const Image& P, double f, int Ks, const RefinementTuning& tuning) {
  SpectrumAnchor a;
  const int N = P.rows, G = N;
  a.G = G;
  a.power.assign(static_cast<std::size_t>(G) * G, 0.0);
  a.weight.assign(a.power.size(), 0.0);
  const double pi = std::acos(-1.0);
  auto readP = [&](double i, double j) {
    const double ci = std::min(std::max(i, 0.0), N - 1.0), cj = std::min(std::max(j, 0.0), N - 1.0);
    const int i0 = std::min(static_cast<int>(ci), N - 2), j0 = std::min(static_cast<int>(cj), N - 2);
    const double di = ci - i0, dj = cj - j0;
    return (1 - di) * (1 - dj) * P(i0, j0) + di * (1 - dj) * P(i0 + 1, j0) + (1 - di) * dj * P(i0, j0 + 1) +
           di * dj * P(i0 + 1, j0 + 1);
  };
  for (int v = 0; v < G; ++v)
    for (int u = 0; u < G; ++u) {
      const int su = u <= G / 2 ? u : u - G, sv = v <= G / 2 ? v : v - G;
      // The photograph's frequency, as a share of its Nyquist frequency.
      const double fu = f * 2.0 * su / G, fv = f * 2.0 * sv / G;
      const double radius = std::sqrt(fu * fu + fv * fv);
      double w = 0.0;
      if (radius <= tuning.spectrumBand) w = 1.0;
      else if (radius < tuning.spectrumBand + tuning.spectrumTaper) {
        const double c = std::cos(pi / 2.0 * (radius - tuning.spectrumBand) / tuning.spectrumTaper);
        w = c * c;
      }
      const std::size_t i = u + static_cast<std::size_t>(G) * v;
      a.weight[i] = w;
      a.power[i] = readP(N / 2 + fu * N / 2.0, N / 2 + fv * N / 2.0);
    }
  std::vector<Cplx> Wc(a.weight.begin(), a.weight.end());
  a.lags = windowOf(Wc, G, 2 * Ks - 1);
  (void)pi;
  return a;
}

}  // namespace

double kernelEnergy(const Image& x, const Image& z, const Image& k, const Mask& fitMask, double lambda,
                    const RefinementTuning& tuning, RealTransforms& transforms) {
  Image placed(x.rows, x.cols, 0.0), blurred(x.rows, x.cols);
  HalfSpectrum<double> K(x.rows, x.cols), X(x.rows, x.cols);
  return energyIn(x, z, k, fitMask, lambda, tuning, transforms, placed, K, X, blurred);
}

ScaleResult refineAtScale(const Image& y, const Mask& observed, const Image& kStart, const ScaleSettings& s,
                          const RefinementTuning& tuning, RealTransforms& transforms) {
  const int Ks = kStart.rows;
  PaddedImage p = padSmoothly(fillMissing(y, observed), observed, Ks + tuning.padBeyondKernel);
  const int Hp = p.z.rows, Wp = p.z.cols, H = y.rows, W = y.cols;
  // The kernel is fitted where the blurred image's gradients are observed
  // and away from the padding by half a kernel.
  const int h = (Ks + 1) / 2;
  Mask fitMask(Hp, Wp, 0);
  for (int c = p.left + h; c < p.left + W - h; ++c)
    for (int r = p.top + h; r < p.top + H - h; ++r)
      fitMask(r, c) = p.M(r, c) && p.M(r, c - 1) && p.M(r - 1, c);
  const AlignedVector<double> gradientPower = photograph::gradientPower(Hp, Wp);
  LatentWorkspace workspace(Hp, Wp, gradientPower);
  KernelStepWorkspace steps(Hp, Wp);
  Image z = p.z, x = p.z, k = kStart;
  double lambda = s.lambda;
  for (int it = 0; it < s.iterations; ++it) {
    if (s.stop != nullptr && s.stop->load(std::memory_order_relaxed)) throw Stopped{};
    latentL0(z, p.M, k, lambda, x, tuning, workspace, transforms);
    long long products = 0;
    Image step;
    if (s.anchor != nullptr && tuning.spectrumWeight > 0.0) {
      kernelNormalEquations(x, z, Ks, gradientPower, tuning, transforms, steps);
      addAnchor(steps.e, k, *s.anchor, tuning.spectrumWeight * steps.R(0, 0));
      const std::vector<double> v0(k.values.begin(), k.values.end());
      const std::vector<double> v = solveKernelProgramme(steps.e, v0, s.form, tuning, &products);
      step = Image(Ks, Ks);
      std::copy(v.begin(), v.end(), step.values.begin());
    } else {
      step = kernelStep(x, z, k, gradientPower, s.form, tuning, transforms, steps, &products);
    }
    if (s.products != nullptr) s.products->fetch_add(products, std::memory_order_relaxed);
    if (s.relaxation != 1.0)
      for (std::size_t i = 0; i < step.size(); ++i)
        step.values[i] = std::max(k.values[i] + s.relaxation * (step.values[i] - k.values[i]), 0.0);
    k = centreKernel(step, Ks);
    double total = 0.0;
    for (double v : k.values) total += v;
    for (double& v : k.values) v /= total;
    if (s.anchor != nullptr && tuning.spectrumBlend > 0.0 && tuning.spectrumEveryStep)
      k = reduceError(k, *s.anchor, tuning);
    lambda = std::max(lambda / tuning.lambdaDecay, tuning.lambdaFloor);
  }
  if (s.anchor != nullptr && tuning.spectrumBlend > 0.0 && !tuning.spectrumEveryStep)
    k = reduceError(k, *s.anchor, tuning);
  if (s.compared) latentL0(z, p.M, k, lambda, x, tuning, workspace, transforms);
  ScaleResult result;
  result.energy = energyIn(x, z, k, fitMask, lambda, tuning, transforms, workspace.placed, workspace.kernelSpectrum,
                           steps.X, steps.R);
  result.kernel = std::move(k);
  return result;
}

int refinementSide(int K, const RefinementTuning& tuning) {
  return K + 2 * static_cast<int>(std::round(tuning.supportGrowth * K / 2.0));
}

std::vector<int> scaleSizesFor(int K, int numScales) {
  std::vector<int> sizes(numScales);
  for (int s = 0; s < numScales; ++s) {
    const double factor = std::pow(std::sqrt(2.0), -(numScales - 1 - s));
    sizes[s] = std::max(3, 2 * static_cast<int>(std::floor(K * factor / 2.0)) + 1);
  }
  sizes.back() = K;
  return sizes;
}

RefinementResult refine(const Image& y, const Mask& observed, const std::vector<Image>& candidates, int K,
                        int numScales, int numIterations, const RefinementTuning& tuning,
                        RealTransforms& transforms, const RefinementProgress& progress, const Image* spectrum) {
  const int C = static_cast<int>(candidates.size());
  RefinementResult result;
  result.scaleSizes = scaleSizesFor(K, numScales);
  result.energies.assign(static_cast<std::size_t>(numScales) * C, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> factors(numScales);
  for (int s = 0; s < numScales; ++s) factors[s] = std::pow(std::sqrt(2.0), -(numScales - 1 - s));
  std::vector<int> alive(C);
  std::iota(alive.begin(), alive.end(), 0);
  std::vector<Image> kernels = candidates;
  for (int s = 0; s < numScales; ++s) {
    const auto started = std::chrono::steady_clock::now();
    const ScaledImage scaled = downsample(y, observed, factors[s]);
    const int Ks = result.scaleSizes[s];
    const int from = s == 0 ? K : result.scaleSizes[s - 1];
    const double ratio = factors[s] / (s == 0 ? 1.0 : factors[s - 1]);
    ScaleSettings settings;
    settings.lambda = std::min(tuning.lambdaCap, tuning.lambdaPerFactor / factors[s]);
    if (s >= numScales - 2) settings.lambda *= tuning.fineLambdaShare;
    const bool finest = s == numScales - 1;
    settings.iterations = finest ? static_cast<int>(std::round(tuning.finestIterations * numIterations)) : numIterations;
    settings.relaxation = finest ? tuning.finestRelaxation : 1.0;
    settings.compared = alive.size() > 1;
    settings.form = finest ? tuning.finestForm : tuning.coarseForm;
    settings.stop = progress.stop;
    settings.products = progress.productsPerScale == nullptr ? nullptr : progress.productsPerScale + s;
    SpectrumAnchor anchor;
    if (spectrum != nullptr && spectrum->rows > 0 && s >= numScales - tuning.spectrumScales &&
        s < numScales - tuning.spectrumSkipFinest &&
        (tuning.spectrumWeight > 0.0 || tuning.spectrumBlend > 0.0)) {
      anchor = anchorAt(*spectrum, factors[s], Ks, tuning);
      settings.anchor = &anchor;
    }
    tbb::parallel_for(std::size_t(0), alive.size(), [&](std::size_t a) {
      if (progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed)) return;
      const int c = alive[a];
      const Image k = resizeKernel(kernels[c], from, Ks, ratio);
      ScaleResult r = refineAtScale(scaled.y, scaled.observed, k, settings, tuning, transforms);
      kernels[c] = std::move(r.kernel);
      result.energies[s + static_cast<std::size_t>(numScales) * c] = r.energy;
    });
    if (progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed)) throw Stopped{};
    // The worse half is dropped, down to one candidate (NaN last).
    const std::size_t keep = std::max<std::size_t>(1, (alive.size() + 1) / 2);
    auto energyOf = [&](int c) { return result.energies[s + static_cast<std::size_t>(numScales) * c]; };
    std::stable_sort(alive.begin(), alive.end(), [&](int a, int b) {
      const double ea = energyOf(a), eb = energyOf(b);
      if (std::isnan(ea)) return false;
      if (std::isnan(eb)) return true;
      return ea < eb;
    });
    alive.resize(keep);
    if (progress.scaleSeconds != nullptr)
      (*progress.scaleSeconds)[s] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (progress.scalesDone != nullptr) progress.scalesDone->fetch_add(1, std::memory_order_release);
  }
  result.chosen = alive.front();
  Image kernel = centreKernel(kernels[result.chosen], K);
  double total = 0.0;
  for (double v : kernel.values) total += v;
  for (double& v : kernel.values) v /= total;
  result.kernel = std::move(kernel);
  return result;
}

}  // namespace photograph
