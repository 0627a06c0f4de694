// The robust median of the kernel windows of a try's most recent iterations.
#ifndef KELVANE_ROBUST_MEDIAN_KERNEL_H
#define KELVANE_ROBUST_MEDIAN_KERNEL_H

#include <cstddef>

namespace kelvane {

// Number of doubles of scratch that robustMedianKernel needs for R slots.
inline std::size_t robustMedianScratchSize(int recentCount) {
  return 3 * static_cast<std::size_t>(recentCount > 0 ? recentCount : 0);
}

// ring: R slots of W*W doubles (slot s at s*W*W); the reference is slot R-1.
// Keeps the slots strictly closer to the reference than the lower median of
// the distances, takes the lower median of every pixel over them and writes
// it, divided by the sum of all medians, into medianKernel (W*W doubles).
// When no slot is kept, the reference window itself is written, normalised
// the same way.  Does nothing when kernelAveraging is 2.
// scratch: robustMedianScratchSize(R) doubles, owned by the caller.  Needs R >= 1.
void robustMedianKernel(const double* ring, int recentCount, int windowSide, int kernelAveraging,
                        double* medianKernel, double* scratch);

}  // namespace kelvane

#endif
