// The scales of the coarse-to-fine refinement: the image and the kernels
// taken from one scale to the next.
#ifndef PHOTOGRAPH_PYRAMID_H
#define PHOTOGRAPH_PYRAMID_H

#include "photographArrays.h"

namespace photograph {

struct ScaledImage {
  Image y;        // NaN where not observed
  Mask observed;
};

// The image at `factor` (<= 1) of its size, round(H factor) x round(W
// factor) (at least 1): a Gaussian prefilter of deviation
// 0.5 sqrt(1/factor^2 - 1) over the replicated borders, bilinear samples at
// the new pixels' centres; missing pixels by normalised filtering (a new
// pixel is observed where more than half its weight is).
ScaledImage downsample(const Image& y, const Mask& observed, double factor);

// How downsample at `factor` scales the standard deviation of white noise:
// the sum of the squares of its prefilter's taps (1 at factor 1; the
// bilinear samples of the smoothed image are taken to keep it).
double noiseGain(double factor);

// A kernel from a grid of side `from` to one of side `to` whose pixels are
// 1/ratio times as large (ratio < 1: coarser), centre on centre; smoothed
// first when shrinking, bilinear, clipped at 0, scaled to sum 1 (the point
// kernel when nothing is left).
Image resizeKernel(const Image& k, int from, int to, double ratio);

// Bilinear interpolation of g (column-major rows x cols) at 1-based
// (row, col) inside [1, rows] x [1, cols], as the hosts' interp2 does.
double bilinearAt(const Image& g, double row, double col);

}  // namespace photograph

#endif
