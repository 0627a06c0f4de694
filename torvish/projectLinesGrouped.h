// The grouped variant of projectLines, used by the batch form.
#ifndef TORVISH_PROJECT_LINES_GROUPED_H
#define TORVISH_PROJECT_LINES_GROUPED_H

namespace torvish {

// Called with the steep-direction notice text; may be null (no print).
using ProjectionNotice = void (*)(const char* text);

// Same arguments and bin rules as projectLines, with the grouped variant's
// own results.  Shallow directions: bins go in groups of four that take
// samples only in columns where the group's first line is inside the image,
// and the last eight bins (all bins for N of 4 or less) are NaN.  Diagonal
// directions: all 2N bins, as projectLines gives them.  A steep direction
// writes no bin and passes "Error, expected x > abs(y)\n" to notice.
void projectLinesGrouped(const double* image, int N, int x, int y, bool isMean, double* out,
                         ProjectionNotice notice);

}  // namespace torvish

#endif
