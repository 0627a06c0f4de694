// The latent sharp image of the refinement: the blurred image explained by
// a kernel under an L0 prior on the image's gradients.
#ifndef PHOTOGRAPH_LATENT_IMAGE_H
#define PHOTOGRAPH_LATENT_IMAGE_H

#include <cstddef>
#include <vector>

#include "RefinementTuning.h"
#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// The grids the latent solves of one scale and candidate work in.  After
// its first solve the workspace holds that solve's x and z in single
// precision, and the next solve starts from them (the caller's x and z are
// those same values, widened): the caller changes neither between solves.
// reset makes it fresh for another grid in the memory it has (the
// refinement keeps one for every scale and candidate a thread runs).
struct LatentWorkspace {
  Grid<float> z, x, blurred;
  HalfSpectrum<float> Kf, KfZ, Xf, scratch;
  AlignedVector<float> kernelPower, gradientPower;
  Image placed;                         // the kernel on the grid (zero elsewhere)
  HalfSpectrum<double> kernelSpectrum;  // its transform
  bool holdsStart = false;
  float xScale = 1.0f;   // x's values are x times this (1 / (Hp Wp) once transformed back)
  bool complete = true;  // every pixel observed (M, read on the first solve)
  bool fused = false;    // steps in sweeps over blocks (a large grid, several threads)
  int band = 1;          // the frequencies u of a band (spectrumIndex)
  LatentWorkspace() = default;
  LatentWorkspace(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble);
  // Room for grids of up to Hp x Wp, so that reset does not move them.
  void reserve(int Hp, int Wp);
  void reset(int Hp, int Wp, const AlignedVector<double>& gradientPowerDouble);
  // Where frequency (u, v) of Kf, KfZ, kernelPower and gradientPower is kept.
  std::size_t spectrumIndex(int u, int v) const;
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
