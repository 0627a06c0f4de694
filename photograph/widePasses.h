#ifndef PHOTOGRAPH_WIDE_PASSES_H
#define PHOTOGRAPH_WIDE_PASSES_H

// The refinement's passes that gain most from wide vector units, compiled
// for each width this build offers and chosen at run time (the retrieval
// core's choice, kelvane::passLanes).  Every form gives the same bits.

#include <cstddef>

#include "photographArrays.h"

namespace photograph {

// 1 (plain), 4 (AVX2) or 8 (AVX-512) lanes of doubles; `widest` the widest
// form this build and processor run.
enum class PassWidth { plain, avx2, avx512, widest };
bool passWidthRuns(PassWidth width);

// v(i) = sum over j of A(i, j) w(j) for rows first .. last-1 of the n x n
// column-major A, summed over j in order.
void denseProductRows(const double* A, int n, const double* w, double* v, int first, int last,
                      PassWidth width = PassWidth::widest);

// Columns first .. last-1 of the adjoint of the periodic differences
// (with the column before and the row before) applied to the split
// gradients of x times xScale, into out: the gradients of each pixel, zero
// where their squared length is below threshold.  (The grid x may be an
// unnormalised backward transform; its scale is applied value by value.)
void splitGradientAdjoint(const Grid<float>& x, float xScale, float threshold, int first, int last,
                          Grid<float>& out, PassWidth width = PassWidth::widest);

}  // namespace photograph

#endif
