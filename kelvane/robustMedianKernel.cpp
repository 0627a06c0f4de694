/*
 * Measures each window's squared distance from the ring's last slot, keeps those below a threshold
 * and merges them pixel by pixel into one window scaled by its sum. All working storage is the
 * caller's scratch, split into three stretches of R doubles.
 */
#include "robustMedianKernel.h"

#include "selectKth.h"

namespace kelvane {

void robustMedianKernel(const double* ring, int recentCount, int windowSide, int kernelAveraging,
                        double* medianKernel, double* scratch) {
  if (kernelAveraging == 2) return;
  const int R = recentCount;
  const std::size_t area =
      windowSide > 0 ? static_cast<std::size_t>(windowSide) * static_cast<std::size_t>(windowSide)
                     : 0;
  double* distances = scratch;
  double* distanceCopy = scratch + R;
  double* pixelValues = scratch + 2 * static_cast<std::size_t>(R);

  const double* reference = ring + static_cast<std::size_t>(R - 1) * area;
  for (int l = 0; l < R; ++l) {
    const double* slot = ring + static_cast<std::size_t>(l) * area;
    double distance = 0.0;
    for (std::size_t p = 0; p < area; ++p) {
      const double d = slot[p] - reference[p];
      distance += d * d;
    }
    distances[l] = distance;
    // Selection reorders its input, so it gets a copy and distances stays in slot order for the
    // test against t.
    distanceCopy[l] = distance;
  }
  // With distances 9, 4, 1, 6, 0 the rank is 2 and t is 4, so slots 2 and 4 are kept. With R = 1,
  // t is 0 and none is.
  const double t = selectKth(distanceCopy, R, lowerMedianRank(R));

  // The kept slots, in slot order; their indices go into distanceCopy, which
  // selection no longer needs.
  int kept = 0;
  for (int l = 0; l < R; ++l) {
    if (distances[l] < t) distanceCopy[kept++] = l;
  }

  double sum = 0.0;
  if (kept == 0) {
    // At least half of the windows equal the reference, so it is the median.
    for (std::size_t p = 0; p < area; ++p) {
      medianKernel[p] = reference[p];
      sum += reference[p];
    }
  } else {
    const int rank = lowerMedianRank(kept);
    for (std::size_t p = 0; p < area; ++p) {
      for (int q = 0; q < kept; ++q) {
        const std::size_t slot = static_cast<std::size_t>(distanceCopy[q]);
        pixelValues[q] = ring[slot * area + p];
      }
      const double m = selectKth(pixelValues, kept, rank);
      medianKernel[p] = m;
      sum += m;
    }
  }
  for (std::size_t p = 0; p < area; ++p) medianKernel[p] = medianKernel[p] / sum;
}

}  // namespace kelvane
