// Non-blind deconvolution: the sharp image under a hyper-Laplacian prior on
// its gradients, for a known kernel.
#ifndef PHOTOGRAPH_DECONVOLUTION_H
#define PHOTOGRAPH_DECONVOLUTION_H

#include <atomic>

#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// argmin over w of t |w|^alpha + (w - v)^2 / 2.
double shrinkHyperLaplacian(double v, double t, double alpha, double tau);
// The threshold below which that minimiser is 0.
double hyperLaplacianThreshold(double t, double alpha);

// The minimiser of 1/2 sum((k * x - y)^2 over the observed pixels) +
// lambda sum(|dx|^alpha + |dy|^alpha) by half-quadratic splitting over
// numIterations weights growing from lambda to 256 lambda; y's missing
// pixels (observed 0) and a smooth padding follow the blurred estimate.
// k: any kr x kc kernel of unit sum, its centre at floor(size/2).  Throws
// Stopped (refinement.h) when *stop is set.
Image deconvolve(const Image& y, const Mask& observed, const Image& k, double lambda, double alpha,
                 int numIterations, RealTransforms& transforms, const std::atomic<bool>* stop);

// The grids of the deconvolutions of one photograph's channels, one channel
// after another: the kernel's and the differences' spectra (the same for
// every channel) and the iteration's grids, made for the first channel.
struct DeconvolutionGrids {
  int Hp = 0, Wp = 0;
  HalfSpectrum<double> Kf, S, A;
  AlignedVector<double> power;
  Image x, g;
};
// The same, taking y (released once padded) and working in `grids`.
Image deconvolve(Image&& y, const Mask& observed, const Image& k, double lambda, double alpha, int numIterations,
                 RealTransforms& transforms, const std::atomic<bool>* stop, DeconvolutionGrids& grids);

}  // namespace photograph

#endif
