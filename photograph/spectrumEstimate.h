// Stage 1's estimate of the kernel's power spectrum from the blurred image.
#ifndef PHOTOGRAPH_SPECTRUM_ESTIMATE_H
#define PHOTOGRAPH_SPECTRUM_ESTIMATE_H

#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// sum over p of d(p) * d(p + lag) for lags -(K-1) .. K-1 along both axes:
// (2K-1) x (2K-1), lag 0 at (K-1, K-1).  The transform is padded only to a
// fast size that holds every such lag without wrapping.
Image laggedProducts(const Image& d, int K, RealTransforms& transforms);

// The N x N centred (zero frequency at floor(N/2)) estimate: the
// autocorrelations of the x and y derivative images over the pairs of
// observed pixels, less white noise of deviation sigma, tapered to |lag| < K,
// transformed; its zero frequency taken from its neighbours, clipped at 0,
// scaled to 1 there.  y holds the image with anything at unobserved pixels.
Image estimateSpectrum(const Image& y, const Mask& observed, int K, int N, double sigma,
                       RealTransforms& transforms);

}  // namespace photograph

#endif
