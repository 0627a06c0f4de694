// FFTW's real 2-D transforms of column-major grids, planned once per size
// and shared by every thread of a call.
//
// Planning is not thread-safe, so every plan is made under one lock of the
// module, with the host's wisdom set aside (so that a seeded call makes the
// same plans in every session) and single-threaded plans; executing a plan is
// safe on any thread, with the new-array functions on arrays of the same
// alignment (photographArrays.h).
#ifndef PHOTOGRAPH_REAL_TRANSFORMS_H
#define PHOTOGRAPH_REAL_TRANSFORMS_H

#include <fftw3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "photographArrays.h"

namespace photograph {

class RealTransforms {
 public:
  RealTransforms() = default;
  RealTransforms(const RealTransforms&) = delete;
  RealTransforms& operator=(const RealTransforms&) = delete;
  ~RealTransforms();

  // The unnormalised forward transform of x into its half spectrum, and the
  // backward one (destroying its input) of a half spectrum into a grid,
  // scaled by 1 / (rows * cols) like an inverse FFT.
  void forward(const Grid<double>& x, HalfSpectrum<double>& X);
  void forward(const Grid<float>& x, HalfSpectrum<float>& X);
  void inverse(HalfSpectrum<double>& X, Grid<double>& x);
  void inverse(HalfSpectrum<float>& X, Grid<float>& x);

  // How many forward and backward transforms this object ran (counted for
  // the benchmarks' floor), in all and per grid size and precision.
  long long count() const;
  struct SizeCount {
    int rows, cols;
    bool single;
    long long forward, inverse;
  };
  std::vector<SizeCount> countsBySize();

 private:
  struct Plans {
    fftw_plan forward = nullptr;
    fftw_plan backward = nullptr;
    fftwf_plan forwardSingle = nullptr;
    fftwf_plan backwardSingle = nullptr;
    std::atomic<long long> forwardCount{0}, inverseCount{0}, forwardSingleCount{0}, inverseSingleCount{0};
  };
  Plans& plansFor(int rows, int cols, bool single);

  std::mutex mutex_;
  std::map<std::pair<int, int>, Plans> plans_;
  std::atomic<long long> count_{0};
};

}  // namespace photograph

#endif
