/*
 * Copies each row in two blocks to its shifted place in a temporary, then copies the temporary
 * out.
 */
#include "circularShift2D.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kelvane {

void circularShift2D(double* destination, const double* source, int rows, int cols, int rowShift,
                     int colShift) {
  if (rows <= 0 || cols <= 0) return;
  // With 5 rows, -1 becomes 4; long long keeps i + r below from overflowing int.
  const long long r = rowShift < 0 ? static_cast<long long>(rowShift) + rows : rowShift;
  const long long c = colShift < 0 ? static_cast<long long>(colShift) + cols : colShift;
  const std::size_t width = static_cast<std::size_t>(cols);
  // With cols 5 and c 7, head is 2: columns 3 and 4 wrap to 0 and 1.
  const std::size_t head = static_cast<std::size_t>(c % cols);  // columns that wrap to the front
  std::vector<double> shifted(static_cast<std::size_t>(rows) * width);
  for (long long i = 0; i < rows; ++i) {
    const double* from = source + static_cast<std::size_t>(i) * width;
    double* to = shifted.data() + static_cast<std::size_t>((i + r) % rows) * width;
    // Source columns 0 .. cols-head-1 move right by head; the last head wrap around.
    std::copy(from, from + (width - head), to + head);
    std::copy(from + (width - head), from + width, to);
  }
  std::copy(shifted.begin(), shifted.end(), destination);
}

}  // namespace kelvane
