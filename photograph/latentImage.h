// The latent sharp image of the refinement: the blurred image explained by
// a kernel under an L0 prior on the image's gradients.
#ifndef PHOTOGRAPH_LATENT_IMAGE_H
#define PHOTOGRAPH_LATENT_IMAGE_H

#include <vector>

#include "RefinementTuning.h"
#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// The grids one latent solve works in, made once per scale and candidate.
struct LatentWorkspace {
  Grid<float> z, x, gx, gy, blurred;
  HalfSpectrum<float> Kf, KfZ, Xf, scratch;
  AlignedVector<float> kernelPower, gradientPower;
  LatentWorkspace(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble);
};

// min over x of sum((k * x - z)^2 over the observed pixels M) + lambda *
// (count of non-zero gradients), by half-quadratic splitting in single
// precision; the unobserved pixels of z follow the blurred estimate.  x is
// the start and the result; z comes back rounded to single precision, as
// the solve holds it.
void latentL0(Image& z, const Mask& M, const Image& k, double lambda, Image& x, const RefinementTuning& tuning,
              LatentWorkspace& w, RealTransforms& transforms);

}  // namespace photograph

#endif
