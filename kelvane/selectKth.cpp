#include "selectKth.h"

#include <utility>

namespace kelvane {

// Hoare's FIND in Wirth's formulation.  Elements equal to the pivot stop both
// scans, and the pivot itself bounds them, so neither scan leaves [lo, hi].
double selectKth(double* list, int count, int k) {
  int lo = 0;
  int hi = count - 1;
  while (lo < hi) {
    const double x = list[k];
    int i = lo;
    int j = hi;
    do {
      while (list[i] < x) ++i;
      while (x < list[j]) --j;
      if (i <= j) {
        std::swap(list[i], list[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j < k) lo = i;
    if (k < i) hi = j;
  }
  return list[k];
}

}  // namespace kelvane
