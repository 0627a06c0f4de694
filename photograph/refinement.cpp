#include "refinement.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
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

}  // namespace

double kernelEnergy(const Image& x, const Image& z, const Image& k, const Mask& fitMask, double lambda,
                    const RefinementTuning& tuning, RealTransforms& transforms) {
  Image placed(x.rows, x.cols, 0.0), blurred(x.rows, x.cols);
  HalfSpectrum<double> K(x.rows, x.cols), X(x.rows, x.cols);
  return energyIn(x, z, k, fitMask, lambda, tuning, transforms, placed, K, X, blurred);
}

namespace {

// What every candidate of a scale shares: the padded image, where the
// kernel is fitted (where the blurred image's gradients are observed, away
// from the padding by half a kernel) and the gradients' power spectrum.
struct ScaleGrids {
  PaddedImage p;
  Mask fitMask;
  AlignedVector<double> gradientPower;
};

ScaleGrids scaleGrids(const Image& y, const Mask& observed, int Ks, const RefinementTuning& tuning) {
  ScaleGrids g;
  bool complete = true;
  for (unsigned char m : observed.values) complete = complete && m != 0;
  // fillMissing gives y itself when every pixel is observed.
  g.p = complete ? padSmoothly(y, observed, Ks + tuning.padBeyondKernel)
                 : padSmoothly(fillMissing(y, observed), observed, Ks + tuning.padBeyondKernel);
  const PaddedImage& p = g.p;
  const int Hp = p.z.rows, Wp = p.z.cols, H = y.rows, W = y.cols;
  const int h = (Ks + 1) / 2;
  g.fitMask = Mask(Hp, Wp, 0);
  for (int c = p.left + h; c < p.left + W - h; ++c)
    for (int r = p.top + h; r < p.top + H - h; ++r)
      g.fitMask(r, c) = p.M(r, c) && p.M(r, c - 1) && p.M(r - 1, c);
  g.gradientPower = photograph::gradientPower(Hp, Wp);
  return g;
}

// The grids one candidate's alternations work in, kept for the refinement's
// call and handed from scale to scale and from candidate to candidate.
// room: the grid size they hold without moving.
struct CandidateWorkspace {
  LatentWorkspace latent;
  KernelStepWorkspace steps;
  Image z, x;
  std::size_t room = 0;
};

// The workspaces of one call: a task takes one (a new one when every kept
// one is in use) and gives it back, so a task that another task's thread
// runs while it waits in a parallel loop never shares one.  The first is
// made with room for the finest scale, so that on one thread the coarser
// scales use the same memory and each page is touched once a call; the
// others (candidates at once on several threads) with room for the scale
// that needs them, growing when a finer one takes them.  A task takes the
// smallest kept one with room enough, else the largest.
class WorkspacePool {
 public:
  WorkspacePool(int Hp, int Wp, int Ks) : Hp_(Hp), Wp_(Wp), Ks_(Ks) {}
  std::unique_ptr<CandidateWorkspace> take(int Hp, int Wp, int Ks) {
    const std::size_t need = static_cast<std::size_t>(Hp) * Wp;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      if (!kept_.empty()) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < kept_.size(); ++i) {
          const std::size_t a = kept_[i]->room, b = kept_[best]->room;
          if (a >= need ? (b < need || a < b) : (b < need && a > b)) best = i;
        }
        std::unique_ptr<CandidateWorkspace> w = std::move(kept_[best]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        if (w->room < need) reserve(*w, Hp, Wp, Ks);
        return w;
      }
      if (!madeFirst_) {
        madeFirst_ = true;
        Hp = std::max(Hp, Hp_);
        Wp = std::max(Wp, Wp_);
        Ks = std::max(Ks, Ks_);
      }
    }
    auto w = std::make_unique<CandidateWorkspace>();
    reserve(*w, Hp, Wp, Ks);
    return w;
  }
  void give(std::unique_ptr<CandidateWorkspace> w) {
    const std::lock_guard<std::mutex> hold(mutex_);
    kept_.push_back(std::move(w));
  }

 private:
  static void reserve(CandidateWorkspace& w, int Hp, int Wp, int Ks) {
    w.latent.reserve(Hp, Wp);
    w.steps.reserve(Hp, Wp, Ks);
    w.z.values.reserve(static_cast<std::size_t>(Hp) * Wp);
    w.x.values.reserve(static_cast<std::size_t>(Hp) * Wp);
    w.room = static_cast<std::size_t>(Hp) * Wp;
  }
  int Hp_, Wp_, Ks_;
  std::mutex mutex_;
  bool madeFirst_ = false;
  std::vector<std::unique_ptr<CandidateWorkspace>> kept_;
};

ScaleResult refineIn(const ScaleGrids& g, const Image& kStart, const ScaleSettings& s, const RefinementTuning& tuning,
                     RealTransforms& transforms, CandidateWorkspace& w) {
  const int Ks = kStart.rows;
  const PaddedImage& p = g.p;
  const int Hp = p.z.rows, Wp = p.z.cols;
  LatentWorkspace& workspace = w.latent;
  KernelStepWorkspace& steps = w.steps;
  workspace.reset(Hp, Wp, g.gradientPower);
  steps.reset(Hp, Wp);
  Image& z = w.z;
  Image& x = w.x;
  z.rows = x.rows = Hp;
  z.cols = x.cols = Wp;
  z.values.assign(p.z.values.begin(), p.z.values.end());
  x.values.assign(p.z.values.begin(), p.z.values.end());
  Image k = kStart;
  double lambda = s.lambda;
  // latentL0 leaves the transform of the kernel it solved with in
  // workspace.kernelSpectrum: the kernel the next step starts from.
  steps.misfitPower = s.misfitPower;
  steps.misfitKernel = s.misfitPower > 0.0 ? &workspace.kernelSpectrum : nullptr;
  for (int it = 0; it < s.iterations; ++it) {
    if (s.stop != nullptr && s.stop->load(std::memory_order_relaxed)) throw Stopped{};
    latentL0(z, p.M, k, lambda, x, tuning, workspace, transforms);
    long long products = 0;
    Image step = kernelStep(x, z, k, s.gradientVariance, g.gradientPower, s.form, tuning, transforms, steps, &products);
    if (s.products != nullptr) s.products->fetch_add(products, std::memory_order_relaxed);
    if (s.relaxation != 1.0)
      for (std::size_t i = 0; i < step.size(); ++i)
        step.values[i] = std::max(k.values[i] + s.relaxation * (step.values[i] - k.values[i]), 0.0);
    k = centreKernel(step, Ks);
    double total = 0.0;
    for (double v : k.values) total += v;
    for (double& v : k.values) v /= total;
    lambda = std::max(lambda / tuning.lambdaDecay, tuning.lambdaFloor);
  }
  if (s.compared) latentL0(z, p.M, k, lambda, x, tuning, workspace, transforms);
  ScaleResult result;
  result.energy = energyIn(x, z, k, g.fitMask, lambda, tuning, transforms, workspace.placed, workspace.kernelSpectrum,
                           steps.X, steps.R);
  result.kernel = std::move(k);
  return result;
}

}  // namespace

ScaleResult refineAtScale(const Image& y, const Mask& observed, const Image& kStart, const ScaleSettings& s,
                          const RefinementTuning& tuning, RealTransforms& transforms) {
  const ScaleGrids g = scaleGrids(y, observed, kStart.rows, tuning);
  CandidateWorkspace w;
  return refineIn(g, kStart, s, tuning, transforms, w);
}

int refinementSide(int K, const RefinementTuning& tuning) {
  return K + 2 * static_cast<int>(std::round(tuning.supportGrowth * K / 2.0));
}

// Sides grow by about sqrt(2) per scale, are odd and at least 3: K = 15 over 3 scales gives 7, 11,
// 15. numScales must be at least 1.
std::vector<int> scaleSizesFor(int K, int numScales) {
  std::vector<int> sizes(numScales);
  for (int s = 0; s < numScales; ++s) {
    const double factor = std::pow(std::sqrt(2.0), -(numScales - 1 - s));
    sizes[s] = std::max(3, 2 * static_cast<int>(std::floor(K * factor / 2.0)) + 1);
  }
  // Ensures the finest side is K itself; for an even K the formula gives K + 1.
  sizes.back() = K;
  return sizes;
}

RefinementResult refine(const Image& y, const Mask& observed, const std::vector<Image>& candidates, int K,
                        int numScales, int numIterations, double noiseSigma, const RefinementTuning& tuning,
                        RealTransforms& transforms, const RefinementProgress& progress) {
  const int C = static_cast<int>(candidates.size());
  RefinementResult result;
  result.scaleSizes = scaleSizesFor(K, numScales);
  result.energies.assign(static_cast<std::size_t>(numScales) * C, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> factors(numScales);
  for (int s = 0; s < numScales; ++s) factors[s] = std::pow(std::sqrt(2.0), -(numScales - 1 - s));
  std::vector<int> alive(C);
  std::iota(alive.begin(), alive.end(), 0);
  std::vector<Image> kernels = candidates;
  // The finest scale is the image itself padded for the largest kernel.
  const int finestPad = result.scaleSizes.back() + tuning.padBeyondKernel;
  WorkspacePool pool(fastSize(y.rows + 2 * finestPad), fastSize(y.cols + 2 * finestPad), result.scaleSizes.back());
  for (int s = 0; s < numScales; ++s) {
    const auto started = std::chrono::steady_clock::now();
    // The finest scale is the image itself (downsample would copy it).
    const ScaledImage scaled = factors[s] == 1.0 ? ScaledImage() : downsample(y, observed, factors[s]);
    const Image& scaledY = factors[s] == 1.0 ? y : scaled.y;
    const Mask& scaledObserved = factors[s] == 1.0 ? observed : scaled.observed;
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
    // The pixels' noise at this scale; a gradient, the difference of two
    // pixels, has twice its variance.
    const double sigma = noiseSigma * noiseGain(factors[s]);
    settings.gradientVariance = tuning.latentVariance * 2.0 * (sigma * sigma);
    settings.misfitPower = finest ? tuning.misfitPower : 0.0;
    settings.stop = progress.stop;
    settings.products = progress.productsPerScale == nullptr ? nullptr : progress.productsPerScale + s;
    const ScaleGrids grids = scaleGrids(scaledY, scaledObserved, Ks, tuning);
    tbb::parallel_for(std::size_t(0), alive.size(), [&](std::size_t a) {
      if (progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed)) return;
      const int c = alive[a];
      const Image k = resizeKernel(kernels[c], from, Ks, ratio);
      std::unique_ptr<CandidateWorkspace> w = pool.take(grids.p.z.rows, grids.p.z.cols, Ks);
      ScaleResult r = refineIn(grids, k, settings, tuning, transforms, *w);
      pool.give(std::move(w));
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
