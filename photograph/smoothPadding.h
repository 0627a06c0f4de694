// What the FFT solvers of the photograph path stand on: the image padded so
// that it repeats periodically without a jump, its missing pixels filled as
// a start, and the transforms of the kernel and of the pixel differences on
// the padded grid.
#ifndef PHOTOGRAPH_SMOOTH_PADDING_H
#define PHOTOGRAPH_SMOOTH_PADDING_H

#include <vector>

#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// The smallest even n >= m whose prime factors are 2, 3 and 5.
int fastSize(int m);

// Missing pixels (observed 0) filled by normalised 3 x 3 box averaging at
// growing reach; observed pixels are kept.  All missing: zeros.
Image fillMissing(const Image& y, const Mask& observed);

struct PaddedImage {
  Image z;      // Hp x Wp, fastSize(H + 2 pad) x fastSize(W + 2 pad)
  Mask M;       // the observed pixels of the image inside z
  int top = 0;  // the image lies at rows top .. top+H-1, columns left .. left+W-1
  int left = 0;
};

// Pads y (filled, no NaN) by at least `pad` on every side with raised-cosine
// ramps from each edge (a 5-pixel mean along it, over up to 3 rows or
// columns) to the opposite one.
PaddedImage padSmoothly(const Image& y, const Mask& observed, int pad);

// The half spectrum of kernel k (kr x kc, its centre at floor(size/2)
// placed at the origin) on an Hp x Wp periodic grid.
HalfSpectrum<double> kernelTransform(const Image& k, int Hp, int Wp, RealTransforms& transforms);
// The same into K, through `placed`, an Hp x Wp grid of zeros (as it is
// left again).
void kernelTransform(const Image& k, Image& placed, HalfSpectrum<double>& K, RealTransforms& transforms);

// |Dx|^2 + |Dy|^2 over the half spectrum of an Hp x Wp grid, for the
// periodic differences of neighbouring pixels along the columns and rows.
AlignedVector<double> gradientPower(int Hp, int Wp);

}  // namespace photograph

#endif
