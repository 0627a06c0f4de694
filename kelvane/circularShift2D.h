// Cyclic shift of a rows x cols array of doubles (element (i, j) at i*cols + j).
#ifndef KELVANE_CIRCULAR_SHIFT_2D_H
#define KELVANE_CIRCULAR_SHIFT_2D_H

namespace kelvane {

// Source element (i, j) lands at destination ((i + rowShift) mod rows,
// (j + colShift) mod cols); a negative shift is raised once by the size.
// destination and source may be the same array: the shifted array is built in
// a temporary first.  Shifts below -rows or -cols are outside the contract.
void circularShift2D(double* destination, const double* source, int rows, int cols, int rowShift,
                     int colShift);

}  // namespace kelvane

#endif
