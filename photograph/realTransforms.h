// FFTW's real 2-D transforms of column-major grids, planned once per size
// and precision for the process and shared by every thread of every call.
//
// Planning is not thread-safe, so every plan is made under the planner's one
// lock, with the host's wisdom set aside (so that a seeded call makes the
// same plans in every session) and single-threaded plans; executing a plan is
// safe on any thread, with the new-array functions on arrays of the same
// alignment (photographArrays.h).
#ifndef PHOTOGRAPH_REAL_TRANSFORMS_H
#define PHOTOGRAPH_REAL_TRANSFORMS_H

#include <fftw3.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "photographArrays.h"

namespace photograph {

// Grids of at least splitArea pixels are transformed as 1-D transforms of
// fixed blocks of columns, then of fixed blocks of rows, each block on any
// thread (TBB): the blocks depend on the grid's size alone, so a result has
// the same bits on any number of threads.  Smaller grids take FFTW's 2-D plan.
class RealTransforms {
 public:
  static constexpr long long splitArea = 160 * 160;
  static constexpr int blockSize = 16;  // columns or rows per block

  RealTransforms() = default;
  RealTransforms(const RealTransforms&) = delete;
  RealTransforms& operator=(const RealTransforms&) = delete;

  // The unnormalised forward transform of x into its half spectrum; the
  // unnormalised backward one (destroying its input) of a half spectrum
  // into a grid, rows * cols times the inverse FFT (callers fold the
  // 1 / (rows * cols) into a pass they make anyway); and inverse, that
  // backward transform scaled like an inverse FFT.
  void forward(const Grid<double>& x, HalfSpectrum<double>& X);
  void forward(const Grid<float>& x, HalfSpectrum<float>& X);
  void backward(HalfSpectrum<double>& X, Grid<double>& x);
  void backward(HalfSpectrum<float>& X, Grid<float>& x);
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

  static bool splits(int rows, int cols) { return static_cast<long long>(rows) * cols >= splitArea; }

  // The plans of one size and precision: a 2-D pair, or the blocks' 1-D
  // plans (full blocks and the last, shorter one; columns then rows).
  // Destroyed, under the planner's lock, when the last holder lets go.
  template <typename Plan>
  struct PlanSet {
    Plan forward = nullptr, backward = nullptr;
    Plan columnsForward[2] = {nullptr, nullptr}, columnsBackward[2] = {nullptr, nullptr};
    Plan rowsForward[2] = {nullptr, nullptr}, rowsBackward[2] = {nullptr, nullptr};

    PlanSet() = default;
    PlanSet(const PlanSet&) = delete;
    PlanSet& operator=(const PlanSet&) = delete;
    ~PlanSet();
  };
  template <typename T>
  using PlanOf = typename std::conditional<std::is_same<T, float>::value, fftwf_plan, fftw_plan>::type;

  // The stages of a split grid's transforms one block at a time, for passes
  // that run inside them: forward is every block of forwardColumns, then
  // every block of forwardRows; backward is backwardRows, then
  // backwardColumns.  Column block b holds columns blockSize b onwards, row
  // block b the spectrum's rows (frequencies) blockSize b onwards.  The
  // same plans as forward and backward, so the same bits.
  template <typename T>
  class Stages {
   public:
    int columnBlocks() const { return (cols_ + blockSize - 1) / blockSize; }
    int rowBlocks() const { return (half_ + blockSize - 1) / blockSize; }
    void forwardColumns(const Grid<T>& x, HalfSpectrum<T>& X, int block) const;
    void forwardRows(HalfSpectrum<T>& X, int block) const;
    void backwardRows(HalfSpectrum<T>& X, int block) const;
    void backwardColumns(HalfSpectrum<T>& X, Grid<T>& x, int block) const;

   private:
    friend class RealTransforms;
    const PlanSet<PlanOf<T>>* plans_ = nullptr;
    int rows_ = 0, cols_ = 0, half_ = 0;
  };
  // The stages of a rows x cols grid that splits(rows, cols).
  template <typename T>
  Stages<T> stages(int rows, int cols);
  // Counts transforms run through the stages.
  void countStages(int rows, int cols, bool single, long long forwards, long long backwards);

 private:
  // The kept plans this object uses, held until it goes: a size dropped
  // from the kept ones meanwhile stays planned for this call.
  struct Plans {
    std::shared_ptr<const PlanSet<fftw_plan>> twice;
    std::shared_ptr<const PlanSet<fftwf_plan>> single;
    std::atomic<long long> forwardCount{0}, inverseCount{0}, forwardSingleCount{0}, inverseSingleCount{0};
  };
  Plans& plansFor(int rows, int cols, bool single);

  std::mutex mutex_;
  std::map<std::pair<int, int>, Plans> plans_;
  std::atomic<long long> count_{0};
};

// The plans are kept across calls, by size and precision: the first call of
// a size plans it, the later ones find it.  At most keptPlanSets sizes and
// precisions are kept, the least recently used dropped first.  One
// estimateKernel call plans two precisions at each scale (12 at the six
// scales of kernelSize 25, 20 at the ten of kernelSize 101), its spectrum
// and its verdict one each, and deblurImage one: room for a whole path at
// the default scales of kernelSizes up to 400 (14 scales, 31 sets), or for
// two image sizes at kernelSize 25 (15 each).
constexpr std::size_t keptPlanSets = 32;

// How many sizes and precisions are kept now.  Any thread.
std::size_t keptPlanSetCount();

// Lets every kept plan go (a module's unload); those still held by a
// RealTransforms are destroyed when it goes.  Any thread.
void releaseKeptTransforms();

}  // namespace photograph

#endif
