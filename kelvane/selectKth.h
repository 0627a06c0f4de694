// In-place selection of the k-th smallest of n doubles.
#ifndef KELVANE_SELECT_KTH_H
#define KELVANE_SELECT_KTH_H

namespace kelvane {

// Returns the k-th smallest (0-based, counted with repeats) of list[0 .. count-1]
// and leaves the list reordered.  Needs 0 <= k < count.  Allocates nothing.
double selectKth(double* list, int count, int k);

// The 0-based rank of the lower median of count >= 1 values.
inline int lowerMedianRank(int count) { return count % 2 == 0 ? count / 2 - 1 : (count - 1) / 2; }

}  // namespace kelvane

#endif
