// Projection of a square image along one integer direction.
#ifndef TORVISH_PROJECT_LINES_H
#define TORVISH_PROJECT_LINES_H

namespace torvish {

// Traces 2N parallel digital lines along (x, y) across the N x N image
// (column-major, read only) and writes the 2N bins into out: per line the sum
// of its valid samples (sum mode) or their mean times the largest count of
// the call (mean mode).  Samples of 100 or more and NaN are missing; a bin
// with too few valid samples is NaN.  Calls that write distinct outputs may
// run at the same time.
void projectLines(const double* image, int N, int x, int y, bool isMean, double* out);

}  // namespace torvish

#endif
