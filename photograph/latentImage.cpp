#include "latentImage.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "gridPasses.h"
#include "smoothPadding.h"

namespace photograph {

LatentWorkspace::LatentWorkspace(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble)
    : z(Hp, Wp), x(Hp, Wp), blurred(Hp, Wp), Kf(Hp, Wp), KfZ(Hp, Wp), Xf(Hp, Wp), scratch(Hp, Wp),
      kernelPower(Kf.size()), gradientPower(gradientPowerDouble.size()), placed(Hp, Wp, 0.0),
      kernelSpectrum(Hp, Wp) {
  for (std::size_t i = 0; i < gradientPower.size(); ++i) gradientPower[i] = static_cast<float>(gradientPowerDouble[i]);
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

// Column c's split gradients (the periodic differences with the column
// before and the row before), zero where their squared length is below
// threshold.
inline void splitGradients(const Grid<float>& x, int c, float threshold, float* gx, float* gy) {
  const int Hp = x.rows, Wp = x.cols;
  const float* xc = &x(0, c);
  const float* xb = &x(0, c == 0 ? Wp - 1 : c - 1);
  {
    const float dx = xc[0] - xb[0], dy = xc[0] - xc[Hp - 1];
    const bool small = dx * dx + dy * dy < threshold;
    gx[0] = small ? 0.0f : dx;
    gy[0] = small ? 0.0f : dy;
  }
  for (int r = 1; r < Hp; ++r) {
    const float dx = xc[r] - xb[r], dy = xc[r] - xc[r - 1];
    const bool small = dx * dx + dy * dy < threshold;
    gx[r] = small ? 0.0f : dx;
    gy[r] = small ? 0.0f : dy;
  }
}

}  // namespace

void latentL0(Image& z, const Mask& M, const Image& k, double lambda, Image& x, const RefinementTuning& tuning,
              LatentWorkspace& w, RealTransforms& transforms) {
  const int Hp = z.rows, Wp = z.cols;
  const std::size_t count = z.size(), half = w.Kf.size();
  const int halfRows = w.Kf.halfRows;
  kernelTransform(k, w.placed, w.kernelSpectrum, transforms);
  forColumnBlocks(halfRows, Wp, [&](int first, int last) {
    for (std::size_t i = static_cast<std::size_t>(first) * halfRows; i < static_cast<std::size_t>(last) * halfRows;
         ++i) {
      const std::complex<double> K = w.kernelSpectrum.values[i];
      w.Kf.values[i] = std::complex<float>(static_cast<float>(K.real()), static_cast<float>(K.imag()));
      w.kernelPower[i] = std::norm(w.Kf.values[i]);
    }
  });
  bool complete = true;
  for (std::size_t i = 0; i < count; ++i) complete = complete && M.values[i] != 0;
  if (!w.holdsStart)
    forElementBlocks(count, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        w.z.values[i] = static_cast<float>(z.values[i]);
        w.x.values[i] = static_cast<float>(x.values[i]);
      }
    });
  auto blurredDataTerm = [&] {
    transforms.forward(w.z, w.KfZ);
    forElementBlocks(half, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) w.KfZ.values[i] = conjTimes(w.Kf.values[i], w.KfZ.values[i]);
    });
  };
  blurredDataTerm();
  // The backward transforms are unnormalised: 1 / (Hp Wp) goes into the
  // division that makes the spectrum.
  const float scale = static_cast<float>(1.0 / (static_cast<double>(Hp) * Wp));
  double beta = tuning.betaStart * lambda;
  int step = 0;
  while (beta < tuning.betaEnd) {
    const float threshold = static_cast<float>(lambda / beta);
    // The split gradients, zero where small, and the adjoint of the
    // differences applied to them, into blurred, in one sweep: each column
    // needs its own split gradients and those of the column after.
    forColumnBlocks(Hp, Wp, [&](int first, int last) {
      std::vector<float> gxHere(Hp), gyHere(Hp), gxNext(Hp), gyNext(Hp);
      splitGradients(w.x, first, threshold, gxHere.data(), gyHere.data());
      for (int c = first; c < last; ++c) {
        splitGradients(w.x, c == Wp - 1 ? 0 : c + 1, threshold, gxNext.data(), gyNext.data());
        const float* gxc = gxHere.data();
        const float* gxa = gxNext.data();
        const float* gyc = gyHere.data();
        float* out = &w.blurred(0, c);
        for (int r = 0; r + 1 < Hp; ++r) out[r] = gxc[r] - gxa[r] + gyc[r] - gyc[r + 1];
        out[Hp - 1] = gxc[Hp - 1] - gxa[Hp - 1] + gyc[Hp - 1] - gyc[0];
        std::swap(gxHere, gxNext);
        std::swap(gyHere, gyNext);
      }
    });
    transforms.forward(w.blurred, w.Xf);
    const float b = static_cast<float>(beta);
    ++step;
    const bool followMissing = step % tuning.missingEvery == 0 && !complete;
    forElementBlocks(half, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        const float q = scale / (w.kernelPower[i] + b * w.gradientPower[i]);
        w.Xf.values[i] = (w.KfZ.values[i] + b * w.Xf.values[i]) * q;
      }
      if (followMissing)
        for (std::size_t i = first; i < last; ++i) w.scratch.values[i] = times(w.Kf.values[i], w.Xf.values[i]);
    });
    transforms.backward(w.Xf, w.x);
    if (followMissing) {
      transforms.backward(w.scratch, w.blurred);
      for (std::size_t i = 0; i < count; ++i)
        if (M.values[i] == 0) w.z.values[i] = w.blurred.values[i];
      blurredDataTerm();
    }
    beta *= 2.0;
  }
  forElementBlocks(count, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      x.values[i] = w.x.values[i];
      z.values[i] = w.z.values[i];
    }
  });
  w.holdsStart = true;
}

}  // namespace photograph
