/*
 * Alternates two closed-form updates in single precision: the gradients of x are kept or zeroed
 * pixel by pixel, then x is solved for in the frequency domain against those gradients and z. The
 * weight beta that ties the two doubles each pass until it reaches betaEnd. When the mask has
 * holes, the unobserved pixels of z are refilled at intervals from the re-blurred x. The work
 * happens in the caller's workspace, whose size must match z.
 */
#include "latentImage.h"

#include <cstddef>

#include "smoothPadding.h"

namespace photograph {

// kernelPower can take its size from Kf because Kf is declared before it in the struct.
LatentWorkspace::LatentWorkspace(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble)
    : z(Hp, Wp), x(Hp, Wp), gx(Hp, Wp), gy(Hp, Wp), blurred(Hp, Wp), Kf(Hp, Wp), KfZ(Hp, Wp), Xf(Hp, Wp),
      scratch(Hp, Wp), kernelPower(Kf.size()), gradientPower(gradientPowerDouble.size()) {
  for (std::size_t i = 0; i < gradientPower.size(); ++i) gradientPower[i] = static_cast<float>(gradientPowerDouble[i]);
}

void latentL0(Image& z, const Mask& M, const Image& k, double lambda, Image& x, const RefinementTuning& tuning,
              LatentWorkspace& w, RealTransforms& transforms) {
  const int Hp = z.rows, Wp = z.cols;
  const std::size_t count = z.size(), half = w.Kf.size();
  {
    const HalfSpectrum<double> K = kernelTransform(k, Hp, Wp, transforms);
    for (std::size_t i = 0; i < half; ++i) {
      w.Kf.values[i] = std::complex<float>(static_cast<float>(K.values[i].real()),
                                           static_cast<float>(K.values[i].imag()));
      w.kernelPower[i] = std::norm(w.Kf.values[i]);
    }
  }
  bool complete = true;
  for (std::size_t i = 0; i < count; ++i) {
    w.z.values[i] = static_cast<float>(z.values[i]);
    w.x.values[i] = static_cast<float>(x.values[i]);
    complete = complete && M.values[i] != 0;
  }
  auto blurredDataTerm = [&] {
    transforms.forward(w.z, w.KfZ);
    for (std::size_t i = 0; i < half; ++i) w.KfZ.values[i] = std::conj(w.Kf.values[i]) * w.KfZ.values[i];
  };
  blurredDataTerm();
  double beta = tuning.betaStart * lambda;
  int step = 0;
  while (beta < tuning.betaEnd) {
    // Keeping a gradient costs lambda and zeroing it costs beta * |d|^2, so it survives from |d|^2
    // = lambda / beta up. The first pass has threshold 1 / betaStart; each later one halves it.
    const float threshold = static_cast<float>(lambda / beta);
    // The split gradients, zero where small, and the adjoint of the
    // differences applied to them, into gx.
    for (int c = 0; c < Wp; ++c) {
      const int before = c == 0 ? Wp - 1 : c - 1;
      const float* xc = &w.x(0, c);
      const float* xb = &w.x(0, before);
      float* gxc = &w.gx(0, c);
      float* gyc = &w.gy(0, c);
      for (int r = 0; r < Hp; ++r) {
        const float dx = xc[r] - xb[r];
        const float dy = xc[r] - xc[r == 0 ? Hp - 1 : r - 1];
        const bool small = dx * dx + dy * dy < threshold;
        gxc[r] = small ? 0.0f : dx;
        gyc[r] = small ? 0.0f : dy;
      }
    }
    for (int c = 0; c < Wp; ++c) {
      const int after = c == Wp - 1 ? 0 : c + 1;
      const float* gxa = &w.gx(0, after);
      const float* gyc = &w.gy(0, c);
      float* out = &w.blurred(0, c);
      const float* gxc = &w.gx(0, c);
      // w.blurred is only borrowed as scratch here.
      for (int r = 0; r < Hp; ++r) out[r] = gxc[r] - gxa[r] + gyc[r] - gyc[r == Hp - 1 ? 0 : r + 1];
    }
    transforms.forward(w.blurred, w.Xf);
    const float b = static_cast<float>(beta);
    for (std::size_t i = 0; i < half; ++i)
      w.Xf.values[i] = (w.KfZ.values[i] + b * w.Xf.values[i]) / (w.kernelPower[i] + b * w.gradientPower[i]);
    ++step;
    const bool followMissing = step % tuning.missingEvery == 0 && !complete;
    // Formed before the inverse takes w.Xf, as FFTW's multidimensional complex-to-real transforms
    // overwrite their input.
    if (followMissing)
      for (std::size_t i = 0; i < half; ++i) w.scratch.values[i] = w.Kf.values[i] * w.Xf.values[i];
    transforms.inverse(w.Xf, w.x);
    if (followMissing) {
      transforms.inverse(w.scratch, w.blurred);
      for (std::size_t i = 0; i < count; ++i)
        if (M.values[i] == 0) w.z.values[i] = w.blurred.values[i];
      // z has changed, so its cached data term is stale.
      blurredDataTerm();
    }
    beta *= 2.0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    x.values[i] = w.x.values[i];
    z.values[i] = w.z.values[i];
  }
}

}  // namespace photograph
