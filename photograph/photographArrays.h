// The arrays of the photograph path: column-major grids (row r, column c at
// r + rows * c, as the hosts store them) in memory that FFTW's new-array
// execute functions accept (kt::acquireBlock's).
#ifndef PHOTOGRAPH_ARRAYS_H
#define PHOTOGRAPH_ARRAYS_H

#include <atomic>
#include <complex>
#include <cstddef>
#include <new>
#include <vector>

#include "largeBlocks.h"

namespace photograph {

// The bytes the photograph path holds in its grids now, and the most it held
// at once since the last reset (for the benchmarks' memory figures).
inline std::atomic<long long>& allocationNow() {
  static std::atomic<long long> bytes{0};
  return bytes;
}
inline std::atomic<long long>& allocationMost() {
  static std::atomic<long long> bytes{0};
  return bytes;
}
inline long long allocationPeak() { return allocationMost().load(); }
inline void resetAllocationPeak() { allocationMost().store(allocationNow().load()); }

// kt::BlockAllocator, counted: every block has the alignment the plans were
// made for.
template <typename T>
struct GridAllocator {
  using value_type = T;
  GridAllocator() = default;
  template <typename U>
  GridAllocator(const GridAllocator<U>&) {}
  T* allocate(std::size_t n) {
    T* p = kt::BlockAllocator<T>().allocate(n);
    const long long now = allocationNow().fetch_add(static_cast<long long>(n * sizeof(T))) + static_cast<long long>(n * sizeof(T));
    long long most = allocationMost().load();
    while (now > most && !allocationMost().compare_exchange_weak(most, now)) {
    }
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    allocationNow().fetch_sub(static_cast<long long>(n * sizeof(T)));
    kt::BlockAllocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const GridAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const GridAllocator<U>&) const { return false; }
};

template <typename T>
using AlignedVector = std::vector<T, GridAllocator<T>>;

template <typename T>
struct Grid {
  int rows = 0;
  int cols = 0;
  AlignedVector<T> values;

  Grid() = default;
  Grid(int r, int c, T fill = T()) : rows(r), cols(c), values(static_cast<std::size_t>(r) * c, fill) {}
  // Another shape in the same memory while it is large enough (a kept
  // workspace's grids): filled with `fill`, or left as it comes without.
  void reshape(int r, int c, T fill) {
    rows = r;
    cols = c;
    values.assign(static_cast<std::size_t>(r) * c, fill);
  }
  void reshape(int r, int c) {
    rows = r;
    cols = c;
    values.resize(static_cast<std::size_t>(r) * c);
  }
  std::size_t size() const { return values.size(); }
  T& operator()(int r, int c) { return values[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c]; }
  const T& operator()(int r, int c) const {
    return values[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c];
  }
  T* data() { return values.data(); }
  const T* data() const { return values.data(); }
};

using Image = Grid<double>;
using Mask = Grid<unsigned char>;

// The stored half of a real grid's spectrum: frequencies u = 0 .. rows/2
// along the rows of every column frequency v, at u + (rows/2 + 1) * v.
template <typename T>
struct HalfSpectrum {
  int rows = 0;  // of the real grid
  int cols = 0;
  int halfRows = 0;
  AlignedVector<std::complex<T>> values;

  HalfSpectrum() = default;
  HalfSpectrum(int r, int c)
      : rows(r), cols(c), halfRows(r / 2 + 1), values(static_cast<std::size_t>(r / 2 + 1) * c) {}
  // As Grid::reshape, the values left as they come.
  void reshape(int r, int c) {
    rows = r;
    cols = c;
    halfRows = r / 2 + 1;
    values.resize(static_cast<std::size_t>(halfRows) * c);
  }
  std::size_t size() const { return values.size(); }
  std::complex<T>* data() { return values.data(); }
  const std::complex<T>* data() const { return values.data(); }
};

}  // namespace photograph

#endif
