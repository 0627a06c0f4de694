// Which kernels stage 2 starts from: the tries of the retrieval ranked by
// how well each explains the spectrum, cut to the kernel's size around
// their centroids, near copies skipped.
#ifndef PHOTOGRAPH_KERNEL_CHOICE_H
#define PHOTOGRAPH_KERNEL_CHOICE_H

#include <vector>

#include "photographArrays.h"

namespace photograph {

// The relative Frobenius error between the power spectrum of window w
// (W x W, as the retrieval cut it) and the N x N centred spectrum P, both
// scaled to sum 1; Inf for a window that is all zero or not finite.
// normalisedP: P / sum(P); normP: its Frobenius norm.
double spectrumFitScore(const double* w, int W, const Image& normalisedP, double normP);

struct Ranking {
  std::vector<int> order;      // try indices, best first (ties in try order)
  std::vector<double> scores;  // scores[i] belongs to order[i]
};

// Every W x W x T window of `windows` scored against P (finite, positive
// sum) and ranked.
Ranking rankKernels(const Image& P, const double* windows, int W, int numTries);

// The largest normalised cross-correlation of a with b over every whole
// shift of b and of its 180-degree turn; NaN when either is all zero or not
// finite.
double kernelRecoveryScore(const Image& a, const Image& b);

// w shifted so that its centroid (rounded) lies at (floor(K/2), floor(K/2))
// of a K x K window, what falls outside cut; zeros when w sums to 0 or less.
Image centreKernel(const Image& w, int K);

struct Starts {
  std::vector<Image> kernels;  // K x K, sum 1
  std::vector<double> scores;  // their fit scores
};

// Up to numStarts of the ranked windows (W x W x T), each clipped at 0 and
// centred, skipping those with nothing left and near copies (recovery
// score above copyLikeness) of one already taken; none: the point kernel
// with score Inf.
Starts pickStarts(const double* windows, int W, const Ranking& ranking, int K, int numStarts,
                  double copyLikeness);

}  // namespace photograph

#endif
