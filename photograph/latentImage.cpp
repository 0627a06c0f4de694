#include "latentImage.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "gridPasses.h"
#include "realTransforms.h"
#include "smoothPadding.h"
#include "widePasses.h"

namespace photograph {

LatentWorkspace::LatentWorkspace(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble) {
  reset(Hp, Wp, gradientPowerDouble);
}

void LatentWorkspace::reserve(int Hp, int Wp) {
  const std::size_t grid = static_cast<std::size_t>(Hp) * Wp, spectrum = static_cast<std::size_t>(Hp / 2 + 1) * Wp;
  for (Grid<float>* g : {&z, &x, &blurred}) g->values.reserve(grid);
  for (HalfSpectrum<float>* g : {&Kf, &KfZ, &Xf, &scratch}) g->values.reserve(spectrum);
  kernelPower.reserve(spectrum);
  gradientPower.reserve(spectrum);
  placed.values.reserve(grid);
  kernelSpectrum.values.reserve(spectrum);
}

void LatentWorkspace::reset(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble) {
  for (Grid<float>* g : {&z, &x, &blurred}) g->reshape(Hp, Wp);
  for (HalfSpectrum<float>* g : {&Kf, &KfZ, &Xf, &scratch}) g->reshape(Hp, Wp);
  kernelPower.resize(Kf.size());
  gradientPower.resize(gradientPowerDouble.size());
  placed.reshape(Hp, Wp, 0.0);
  kernelSpectrum.reshape(Hp, Wp);
  holdsStart = false;
  xScale = 1.0f;
  complete = true;
  fused = RealTransforms::splits(Hp, Wp) && availableThreads() > 1;
  band = fused ? RealTransforms::blockSize : Hp / 2 + 1;
  const int half = Hp / 2 + 1;
  for (int v = 0; v < Wp; ++v)
    for (int u = 0; u < half; ++u)
      gradientPower[spectrumIndex(u, v)] = static_cast<float>(gradientPowerDouble[u + static_cast<std::size_t>(half) * v]);
}

std::size_t LatentWorkspace::spectrumIndex(int u, int v) const {
  const int half = Kf.halfRows, first = u - u % band, width = std::min(band, half - first);
  return static_cast<std::size_t>(first) * Kf.cols + static_cast<std::size_t>(width) * v + (u - first);
}

namespace {

// a b and conj(a) b written out: std::complex's product checks every result
// for NaN, which keeps the passes from running on vector lanes.
inline std::complex<float> times(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline std::complex<float> conjTimes(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() + a.imag() * b.imag(), a.real() * b.imag() - a.imag() * b.real()};
}

// f(b) for b = 0 .. count-1, each on any thread.
template <typename F>
void forEachBlock(int count, F f) {
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& r) {
    for (int b = r.begin(); b != r.end(); ++b) f(b);
  }, tbb::simple_partitioner());
}

}  // namespace

void latentL0(Image& z, const Mask& M, const Image& k, double lambda, Image& x, const RefinementTuning& tuning,
              LatentWorkspace& w, RealTransforms& transforms) {
  const int Hp = z.rows, Wp = z.cols;
  const std::size_t count = z.size();
  const int halfRows = w.Kf.halfRows, band = w.band;
  // The spectra every step reads (Kf, KfZ, kernelPower, gradientPower) are
  // stored by bands of rows: for a band of frequencies u, every column
  // frequency v in turn (spectrumIndex), so that a band's step reads them
  // in order; the transforms' spectra (Xf, scratch) are in the usual layout.
  auto bands = [&](auto f) {
    const int bandCount = (halfRows + band - 1) / band;
    if (bandCount == 1) {
      f(0, halfRows);
      return;
    }
    forEachBlock(bandCount, [&](int b) { f(band * b, std::min(halfRows, band * b + band)); });
  };
  kernelTransform(k, w.placed, w.kernelSpectrum, transforms);
  bands([&](int first, int last) {
    for (int v = 0; v < Wp; ++v) {
      const std::size_t o = w.spectrumIndex(first, v), s = first + static_cast<std::size_t>(halfRows) * v;
      // Read as doubles: through std::complex the compiler stores each value
      // and loads it back whole, which stalls on every element.
      const double* K = reinterpret_cast<const double*>(w.kernelSpectrum.data() + s);
      for (int u = 0; u < last - first; ++u) {
        w.Kf.values[o + u] = std::complex<float>(static_cast<float>(K[2 * u]), static_cast<float>(K[2 * u + 1]));
        w.kernelPower[o + u] = std::norm(w.Kf.values[o + u]);
      }
    }
  });
  if (!w.holdsStart) {
    w.complete = true;
    for (std::size_t i = 0; i < count; ++i) w.complete = w.complete && M.values[i] != 0;
  }
  const bool complete = w.complete;
  if (!w.holdsStart) {
    forElementBlocks(count, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        w.z.values[i] = static_cast<float>(z.values[i]);
        w.x.values[i] = static_cast<float>(x.values[i]);
      }
    });
    w.xScale = 1.0f;
  }
  auto blurredDataTerm = [&] {
    transforms.forward(w.z, w.scratch);
    bands([&](int first, int last) {
      for (int v = 0; v < Wp; ++v) {
        const std::size_t o = w.spectrumIndex(first, v), s = first + static_cast<std::size_t>(halfRows) * v;
        for (int u = 0; u < last - first; ++u) w.KfZ.values[o + u] = conjTimes(w.Kf.values[o + u], w.scratch.values[s + u]);
      }
    });
  };
  blurredDataTerm();
  // The backward transforms are unnormalised: their grids are scaled by
  // 1 / (Hp Wp) as the passes that read them go.
  const float scale = static_cast<float>(1.0 / (static_cast<double>(Hp) * Wp));
  double beta = tuning.betaStart * lambda;
  int step = 0;
  // On several threads a large grid's step runs as three sweeps over
  // blocks, each block on any thread: the gradients' pass and the column
  // transforms of each block of columns; the row transforms, the spectrum's
  // division and the row transforms back of each block (band) of rows; the
  // column transforms back.  The same transforms and the same expressions
  // as on one thread, where whole passes over the grids run faster: the
  // same bits either way.
  const bool split = w.fused;
  RealTransforms::Stages<float> stages;
  if (split) stages = transforms.stages<float>(Hp, Wp);
  const int B = RealTransforms::blockSize;
  while (beta < tuning.betaEnd) {
    const float threshold = static_cast<float>(lambda / beta);
    const float b = static_cast<float>(beta);
    ++step;
    const bool followMissing = step % tuning.missingEvery == 0 && !complete;
    // The spectrum of the next x over the band of frequencies [first, last)
    // (and, when following the missing pixels, the blurred estimate's).
    auto divide = [&](int first, int last) {
      const int n = last - first;
      for (int v = 0; v < Wp; ++v) {
        const std::size_t s = first + static_cast<std::size_t>(halfRows) * v, o = w.spectrumIndex(first, v);
        float* __restrict xf = reinterpret_cast<float*>(w.Xf.data() + s);
        const float* __restrict kz = reinterpret_cast<const float*>(w.KfZ.data() + o);
        const float* __restrict kp = w.kernelPower.data() + o;
        const float* __restrict gp = w.gradientPower.data() + o;
        for (int u = 0; u < n; ++u) {
          const float d = kp[u] + b * gp[u];
          xf[2 * u] = (kz[2 * u] + b * xf[2 * u]) / d;
          xf[2 * u + 1] = (kz[2 * u + 1] + b * xf[2 * u + 1]) / d;
        }
        if (followMissing)
          for (int u = 0; u < n; ++u) w.scratch.values[s + u] = times(w.Kf.values[o + u], w.Xf.values[s + u]);
      }
    };
    if (split) {
      forEachBlock(stages.columnBlocks(), [&](int block) {
        splitGradientAdjoint(w.x, w.xScale, threshold, B * block, std::min(Wp, B * block + B), w.blurred);
        stages.forwardColumns(w.blurred, w.Xf, block);
      });
      forEachBlock(stages.rowBlocks(), [&](int block) {
        stages.forwardRows(w.Xf, block);
        divide(B * block, std::min(halfRows, B * block + B));
        stages.backwardRows(w.Xf, block);
        if (followMissing) stages.backwardRows(w.scratch, block);
      });
      forEachBlock(stages.columnBlocks(), [&](int block) {
        stages.backwardColumns(w.Xf, w.x, block);
        if (followMissing) stages.backwardColumns(w.scratch, w.blurred, block);
      });
      transforms.countStages(Hp, Wp, true, 1, followMissing ? 2 : 1);
    } else {
      splitGradientAdjoint(w.x, w.xScale, threshold, 0, Wp, w.blurred);
      transforms.forward(w.blurred, w.Xf);
      divide(0, halfRows);
      transforms.backward(w.Xf, w.x);
      if (followMissing) transforms.backward(w.scratch, w.blurred);
    }
    w.xScale = scale;
    if (followMissing) {
      forElementBlocks(count, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
          if (M.values[i] == 0) w.z.values[i] = w.blurred.values[i] * scale;
      });
      blurredDataTerm();
    }
    beta *= 2.0;
  }
  // With every pixel observed z stays what the first solve rounded it to,
  // which the caller holds since then.
  const bool zChanged = !w.holdsStart || !complete;
  forElementBlocks(count, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) x.values[i] = w.x.values[i] * w.xScale;
    if (zChanged)
      for (std::size_t i = first; i < last; ++i) z.values[i] = w.z.values[i];
  });
  w.holdsStart = true;
}

}  // namespace photograph
