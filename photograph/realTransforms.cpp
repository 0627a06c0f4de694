/*
 * Runs FFTW's real transforms between a column-major grid and its half spectrum, in double and
 * single precision. A call finds its plans through plansFor, which fills each object's table from
 * a store shared by all objects. A grid that does not split runs one 2-D plan; one that splits
 * runs blocks in parallel, columns first going forward, rows first going back. stages hands those
 * blocks to the caller, who must keep that order and report the work through countStages.
 */
#include "realTransforms.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <type_traits>
#include <new>
#include <stdexcept>
#include <string>

#include "fftwPlannerLock.h"
#include "keptPlans.h"
#include "largeBlocks.h"

namespace photograph {

namespace {

// Every plan is made and destroyed under the planner's one lock.
std::mutex& plannerLock() { return kt::fftwPlannerLock(); }

// The host's wisdom is exported, forgotten while planning and imported back,
// so that the estimated plans do not depend on what the host measured.
class WisdomSetAside {
 public:
  // FFTW keeps one wisdom per precision for the whole process, so only the precision about to be
  // planned is set aside. The export is a malloc'd string that the caller frees.
  explicit WisdomSetAside(bool single) : single_(single) {
    char* text = single ? fftwf_export_wisdom_to_string() : fftw_export_wisdom_to_string();
    if (text != nullptr) {
      saved_ = text;
      std::free(text);
    }
    if (single) fftwf_forget_wisdom();
    else fftw_forget_wisdom();
  }
  // Runs also when makePlans throws. What the planning itself added is forgotten first, so the
  // host gets back just what was saved.
  ~WisdomSetAside() {
    if (single_) {
      fftwf_forget_wisdom();
      if (!saved_.empty()) fftwf_import_wisdom_from_string(saved_.c_str());
    } else {
      fftw_forget_wisdom();
      if (!saved_.empty()) fftw_import_wisdom_from_string(saved_.c_str());
    }
  }
  WisdomSetAside(const WisdomSetAside&) = delete;
  WisdomSetAside& operator=(const WisdomSetAside&) = delete;

 private:
  bool single_;
  std::string saved_;
};

// FFTW's two precisions under one name.
template <typename T>
struct Fftw;

template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  using Complex = fftw_complex;
  // FFTW halves the last dimension, n1. Callers pass cols as n0 and rows as n1, so the halved axis
  // is the one down the columns.
  static Plan r2c2d(int n0, int n1, double* x, Complex* X) { return fftw_plan_dft_r2c_2d(n0, n1, x, X, FFTW_ESTIMATE); }
  static Plan c2r2d(int n0, int n1, Complex* X, double* x) { return fftw_plan_dft_c2r_2d(n0, n1, X, x, FFTW_ESTIMATE); }
  static Plan r2cMany(int n, int howMany, double* x, int idist, Complex* X, int odist) {
    return fftw_plan_many_dft_r2c(1, &n, howMany, x, nullptr, 1, idist, X, nullptr, 1, odist, FFTW_ESTIMATE);
  }
  static Plan c2rMany(int n, int howMany, Complex* X, int idist, double* x, int odist) {
    return fftw_plan_many_dft_c2r(1, &n, howMany, X, nullptr, 1, idist, x, nullptr, 1, odist, FFTW_ESTIMATE);
  }
  // In place along the rows of a column-major spectrum: neighbours in one transform lie stride
  // apart, and the next transform starts one element further on.
  static Plan c2cMany(int n, int howMany, Complex* X, int stride, int sign) {
    return fftw_plan_many_dft(1, &n, howMany, X, nullptr, stride, 1, X, nullptr, stride, 1, sign, FFTW_ESTIMATE);
  }
  // These new-array calls may run from several threads on one plan. c2r is free to overwrite its
  // input, so the spectrum does not survive a backward transform.
  static void r2c(Plan p, double* x, Complex* X) { fftw_execute_dft_r2c(p, x, X); }
  static void c2r(Plan p, Complex* X, double* x) { fftw_execute_dft_c2r(p, X, x); }
  static void c2c(Plan p, Complex* X) { fftw_execute_dft(p, X, X); }
};

template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  using Complex = fftwf_complex;
  static Plan r2c2d(int n0, int n1, float* x, Complex* X) { return fftwf_plan_dft_r2c_2d(n0, n1, x, X, FFTW_ESTIMATE); }
  static Plan c2r2d(int n0, int n1, Complex* X, float* x) { return fftwf_plan_dft_c2r_2d(n0, n1, X, x, FFTW_ESTIMATE); }
  static Plan r2cMany(int n, int howMany, float* x, int idist, Complex* X, int odist) {
    return fftwf_plan_many_dft_r2c(1, &n, howMany, x, nullptr, 1, idist, X, nullptr, 1, odist, FFTW_ESTIMATE);
  }
  static Plan c2rMany(int n, int howMany, Complex* X, int idist, float* x, int odist) {
    return fftwf_plan_many_dft_c2r(1, &n, howMany, X, nullptr, 1, idist, x, nullptr, 1, odist, FFTW_ESTIMATE);
  }
  static Plan c2cMany(int n, int howMany, Complex* X, int stride, int sign) {
    return fftwf_plan_many_dft(1, &n, howMany, X, nullptr, stride, 1, X, nullptr, stride, 1, sign, FFTW_ESTIMATE);
  }
  static void r2c(Plan p, float* x, Complex* X) { fftwf_execute_dft_r2c(p, x, X); }
  static void c2r(Plan p, Complex* X, float* x) { fftwf_execute_dft_c2r(p, X, x); }
  static void c2c(Plan p, Complex* X) { fftwf_execute_dft(p, X, X); }
};

bool splits(int rows, int cols) { return RealTransforms::splits(rows, cols); }

// Rounds up: B + 1 items in blocks of B give 2 blocks, 0 items give none.
int blocksOf(int count) { return (count + RealTransforms::blockSize - 1) / RealTransforms::blockSize; }

// The caller holds plannerLock(). Each pointer is set to null once destroyed, so a second call
// finds nothing, and plans that the layout never made are passed over.
template <typename Plan>
void destroyPlans(RealTransforms::PlanSet<Plan>& p) {
  auto destroy = [](Plan& q) {
    if (q == nullptr) return;
    if constexpr (std::is_same<Plan, fftw_plan>::value) fftw_destroy_plan(q);
    else fftwf_destroy_plan(q);
    q = nullptr;
  };
  destroy(p.forward);
  destroy(p.backward);
  for (int i = 0; i < 2; ++i) {
    destroy(p.columnsForward[i]);
    destroy(p.columnsBackward[i]);
    destroy(p.rowsForward[i]);
    destroy(p.rowsBackward[i]);
  }
}

// The plans of a rows x cols column-major grid, which is FFTW's row-major
// cols x rows array.  Every block starts blockSize columns or rows after the
// last, a multiple of 64 bytes from the grid's start, so each has the
// alignment of the arrays planned on (FFTW's new-array functions need that).
template <typename T>
void makePlans(RealTransforms::PlanSet<typename Fftw<T>::Plan>& p, int rows, int cols) {
  using F = Fftw<T>;
  // Planned on arrays of the grids' size and alignment, never touched (an
  // estimated plan does not read or write them).
  const int half = rows / 2 + 1, B = RealTransforms::blockSize;
  // Widened before the product: 50000 x 50000 elements exceed a 32-bit int.
  const std::size_t gridBytes = sizeof(T) * static_cast<std::size_t>(rows) * cols;
  const std::size_t spectrumBytes = sizeof(typename F::Complex) * static_cast<std::size_t>(half) * cols;
  const kt::Block gridBlock(gridBytes), spectrumBlock(spectrumBytes);
  T* grid = static_cast<T*>(gridBlock.get());
  auto* spectrum = static_cast<typename F::Complex*>(spectrumBlock.get());
  bool fine = true;
  if (!splits(rows, cols)) {
    p.forward = F::r2c2d(cols, rows, grid, spectrum);
    p.backward = F::c2r2d(cols, rows, spectrum, grid);
    fine = p.forward != nullptr && p.backward != nullptr;
  } else {
    // Entry 0 is a full block, entry 1 the remainder: 2B + 3 columns give B and 3, so blocks 0 and
    // 1 run the first plan and block 2 the second. A remainder of 0 gets no plan. With fewer than
    // B columns both entries hold cols, and the run picks entry 1.
    const int columnCounts[2] = {std::min(B, cols), cols % B};
    const int rowCounts[2] = {std::min(B, half), half % B};
    for (int i = 0; i < 2; ++i) {
      if (columnCounts[i] > 0) {
        p.columnsForward[i] = F::r2cMany(rows, columnCounts[i], grid, rows, spectrum, half);
        p.columnsBackward[i] = F::c2rMany(rows, columnCounts[i], spectrum, half, grid, rows);
        fine = fine && p.columnsForward[i] != nullptr && p.columnsBackward[i] != nullptr;
      }
      if (rowCounts[i] > 0) {
        p.rowsForward[i] = F::c2cMany(cols, rowCounts[i], spectrum, half, FFTW_FORWARD);
        p.rowsBackward[i] = F::c2cMany(cols, rowCounts[i], spectrum, half, FFTW_BACKWARD);
        fine = fine && p.rowsForward[i] != nullptr && p.rowsBackward[i] != nullptr;
      }
    }
  }
  if (!fine) {
    destroyPlans(p);  // the planner's lock is held: the set's destructor must find nothing to do
    throw std::bad_alloc();
  }
}

// Blocks b = 0 .. count-1 of a transform's stage, the last possibly short.
template <typename F>
void forEachBlock(int count, F f) {
  // Grain 1 with the simple partitioner makes each block a task of its own. The call returns when
  // all blocks are done, and that is the barrier between the two stages of a transform.
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& r) {
    for (int b = r.begin(); b != r.end(); ++b) f(b);
  }, tbb::simple_partitioner());
}

// A non-null forward marks the whole-grid layout. Otherwise the columns are transformed first and
// the complex transforms along the rows finish the result in place; these read across all columns,
// so the stages cannot overlap.
template <typename T>
void runForward(const RealTransforms::PlanSet<typename Fftw<T>::Plan>& p, const Grid<T>& x, HalfSpectrum<T>& X) {
  using F = Fftw<T>;
  auto* spectrum = reinterpret_cast<typename F::Complex*>(X.data());
  T* grid = const_cast<T*>(x.data());
  if (p.forward != nullptr) {
    F::r2c(p.forward, grid, spectrum);
    return;
  }
  const int B = RealTransforms::blockSize, rows = x.rows, cols = x.cols, half = X.halfRows;
  const int fullColumns = cols / B, fullRows = half / B;
  forEachBlock(blocksOf(cols), [&](int b) {
    F::r2c(p.columnsForward[b < fullColumns ? 0 : 1], grid + static_cast<std::size_t>(b) * B * rows,
           spectrum + static_cast<std::size_t>(b) * B * half);
  });
  // A block of rows starts b * B elements down the first column, and the plan's stride reaches the
  // other columns. Blocks interleave in memory but share no element.
  forEachBlock(blocksOf(half), [&](int b) { F::c2c(p.rowsForward[b < fullRows ? 0 : 1], spectrum + b * B); });
}

// Undoes runForward's stages in reverse: rows in place, then columns to real values. X serves as
// workspace on the way.
template <typename T>
void runBackward(const RealTransforms::PlanSet<typename Fftw<T>::Plan>& p, HalfSpectrum<T>& X, Grid<T>& x) {
  using F = Fftw<T>;
  auto* spectrum = reinterpret_cast<typename F::Complex*>(X.data());
  if (p.backward != nullptr) {
    F::c2r(p.backward, spectrum, x.data());
    return;
  }
  const int B = RealTransforms::blockSize, rows = x.rows, cols = x.cols, half = X.halfRows;
  const int fullColumns = cols / B, fullRows = half / B;
  forEachBlock(blocksOf(half), [&](int b) { F::c2c(p.rowsBackward[b < fullRows ? 0 : 1], spectrum + b * B); });
  forEachBlock(blocksOf(cols), [&](int b) {
    F::c2r(p.columnsBackward[b < fullColumns ? 0 : 1], spectrum + static_cast<std::size_t>(b) * B * half,
           x.data() + static_cast<std::size_t>(b) * B * rows);
  });
}

// x times s, in parallel over blocks of a large grid.
template <typename T>
void scaleGrid(Grid<T>& x, T s) {
  // A grid of up to 65536 elements, such as 256 x 256, is not divided.
  const std::size_t n = x.size(), block = 1 << 16;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, block), [&](const tbb::blocked_range<std::size_t>& r) {
    T* v = x.data();
    for (std::size_t i = r.begin(); i != r.end(); ++i) v[i] *= s;
  });
}

// The plan sets kept across calls, one entry per size and precision (a
// PlanSet of the key's precision).
struct PlanKey {
  int rows, cols;
  bool single;
  // Orders by rows, then cols, then double before single. The precision has to count: the store
  // holds untyped pointers, and a key shared by both precisions would let keptPlansOf cast a set
  // to the wrong type.
  bool operator<(const PlanKey& o) const {
    return rows != o.rows ? rows < o.rows : cols != o.cols ? cols < o.cols : single < o.single;
  }
};

kt::KeptPlans<PlanKey, void> keptPlans(keptPlanSets);

template <typename T>
std::shared_ptr<const RealTransforms::PlanSet<typename Fftw<T>::Plan>> keptPlansOf(int rows, int cols) {
  using Set = RealTransforms::PlanSet<typename Fftw<T>::Plan>;
  constexpr bool single = std::is_same<T, float>::value;
  return std::static_pointer_cast<const Set>(keptPlans.of(PlanKey{rows, cols, single}, [&] {
    auto made = std::make_shared<Set>();
    const kt::SingleThreadedPlanning oneThread;
    const WisdomSetAside noWisdom(single);
    // If this throws, made still owns the set, but its plan pointers are null by then, so ~PlanSet
    // returns without asking for the lock.
    makePlans<T>(*made, rows, cols);
    return std::shared_ptr<const void>(std::move(made));
  }));
}

}  // namespace

template <typename Plan>
RealTransforms::PlanSet<Plan>::~PlanSet() {
  // An empty set must leave before the lock: it can be destroyed while this thread holds the
  // planner's lock, and a std::mutex must not be locked twice by one thread.
  bool any = forward != nullptr || backward != nullptr;
  for (int i = 0; i < 2; ++i)
    any = any || columnsForward[i] != nullptr || columnsBackward[i] != nullptr || rowsForward[i] != nullptr ||
          rowsBackward[i] != nullptr;
  if (!any) return;
  const std::lock_guard<std::mutex> hold(plannerLock());
  destroyPlans(*this);
}

template struct RealTransforms::PlanSet<fftw_plan>;
template struct RealTransforms::PlanSet<fftwf_plan>;

std::size_t keptPlanSetCount() { return keptPlans.count(); }

// Objects that have taken a set share its ownership, so their plans live on until those objects
// let go.
void releaseKeptTransforms() { keptPlans.release(); }

// Makes only the precision asked for. Callers use the returned reference after mutex_ is released,
// so plans_ must keep its entries in place while others are inserted. If planning throws, the
// entry stays with a null pointer and the next call tries again.
RealTransforms::Plans& RealTransforms::plansFor(int rows, int cols, bool single) {
  const std::lock_guard<std::mutex> mine(mutex_);
  Plans& p = plans_[{rows, cols}];
  if (single ? p.single == nullptr : p.twice == nullptr) {
    if (single) p.single = keptPlansOf<float>(rows, cols);
    else p.twice = keptPlansOf<double>(rows, cols);
  }
  return p;
}

void RealTransforms::forward(const Grid<double>& x, HalfSpectrum<double>& X) {
  Plans& p = plansFor(x.rows, x.cols, false);
  runForward<double>(*p.twice, x, X);
  // Counted after the run, so a transform that throws is left out. Relaxed order is enough, since
  // no other data is published through the counts.
  count_.fetch_add(1, std::memory_order_relaxed);
  p.forwardCount.fetch_add(1, std::memory_order_relaxed);
}

void RealTransforms::forward(const Grid<float>& x, HalfSpectrum<float>& X) {
  Plans& p = plansFor(x.rows, x.cols, true);
  runForward<float>(*p.single, x, X);
  count_.fetch_add(1, std::memory_order_relaxed);
  p.forwardSingleCount.fetch_add(1, std::memory_order_relaxed);
}

// Unscaled, and X may be overwritten: forward followed by backward returns x times rows * cols.
void RealTransforms::backward(HalfSpectrum<double>& X, Grid<double>& x) {
  Plans& p = plansFor(x.rows, x.cols, false);
  runBackward<double>(*p.twice, X, x);
  count_.fetch_add(1, std::memory_order_relaxed);
  p.inverseCount.fetch_add(1, std::memory_order_relaxed);
}

void RealTransforms::backward(HalfSpectrum<float>& X, Grid<float>& x) {
  Plans& p = plansFor(x.rows, x.cols, true);
  runBackward<float>(*p.single, X, x);
  count_.fetch_add(1, std::memory_order_relaxed);
  p.inverseSingleCount.fetch_add(1, std::memory_order_relaxed);
}

void RealTransforms::inverse(HalfSpectrum<double>& X, Grid<double>& x) {
  backward(X, x);
  // A 4 x 8 grid comes back from backward 32 times too large and is scaled by 1/32. The cast keeps
  // the product out of int.
  scaleGrid(x, 1.0 / (static_cast<double>(x.rows) * x.cols));
}

void RealTransforms::inverse(HalfSpectrum<float>& X, Grid<float>& x) {
  backward(X, x);
  scaleGrid(x, static_cast<float>(1.0 / (static_cast<double>(x.rows) * x.cols)));
}

template <typename T>
RealTransforms::Stages<T> RealTransforms::stages(int rows, int cols) {
  // The returned object holds a plain pointer to a set that this RealTransforms keeps alive, so it
  // must not outlive it.
  Plans& p = plansFor(rows, cols, std::is_same<T, float>::value);
  Stages<T> s;
  if constexpr (std::is_same<T, float>::value) s.plans_ = p.single.get();
  else s.plans_ = p.twice.get();
  // A non-null forward means one whole-grid plan and no block plans, so the stages would have
  // nothing to run.
  if (s.plans_->forward != nullptr) throw std::logic_error("RealTransforms::stages: the grid is not split");
  s.rows_ = rows;
  s.cols_ = cols;
  s.half_ = rows / 2 + 1;
  return s;
}

template RealTransforms::Stages<float> RealTransforms::stages<float>(int, int);
template RealTransforms::Stages<double> RealTransforms::stages<double>(int, int);

// Blocks may run in any order or at once, as each writes its own columns of X. All of them must be
// done before the first forwardRows.
template <typename T>
void RealTransforms::Stages<T>::forwardColumns(const Grid<T>& x, HalfSpectrum<T>& X, int b) const {
  using F = Fftw<T>;
  const int B = blockSize;
  F::r2c(plans_->columnsForward[b < cols_ / B ? 0 : 1], const_cast<T*>(x.data()) + static_cast<std::size_t>(b) * B * rows_,
         reinterpret_cast<typename F::Complex*>(X.data()) + static_cast<std::size_t>(b) * B * half_);
}

// Here b counts blocks over the half_ rows of the spectrum, not over the rows_ of the grid.
template <typename T>
void RealTransforms::Stages<T>::forwardRows(HalfSpectrum<T>& X, int b) const {
  using F = Fftw<T>;
  F::c2c(plans_->rowsForward[b < half_ / blockSize ? 0 : 1],
         reinterpret_cast<typename F::Complex*>(X.data()) + b * blockSize);
}

// The first stage going back: each row block must be done before any backwardColumns, which reads
// whole columns of X.
template <typename T>
void RealTransforms::Stages<T>::backwardRows(HalfSpectrum<T>& X, int b) const {
  using F = Fftw<T>;
  F::c2c(plans_->rowsBackward[b < half_ / blockSize ? 0 : 1],
         reinterpret_cast<typename F::Complex*>(X.data()) + b * blockSize);
}

// Leaves x unscaled, as backward does, and may overwrite block b of X.
template <typename T>
void RealTransforms::Stages<T>::backwardColumns(HalfSpectrum<T>& X, Grid<T>& x, int b) const {
  using F = Fftw<T>;
  const int B = blockSize;
  F::c2r(plans_->columnsBackward[b < cols_ / B ? 0 : 1],
         reinterpret_cast<typename F::Complex*>(X.data()) + static_cast<std::size_t>(b) * B * half_,
         x.data() + static_cast<std::size_t>(b) * B * rows_);
}

template class RealTransforms::Stages<float>;
template class RealTransforms::Stages<double>;

// The stages count nothing themselves, so a caller that drives them reports whole transforms here,
// not blocks.
void RealTransforms::countStages(int rows, int cols, bool single, long long forwards, long long backwards) {
  Plans& p = plansFor(rows, cols, single);
  count_.fetch_add(forwards + backwards, std::memory_order_relaxed);
  (single ? p.forwardSingleCount : p.forwardCount).fetch_add(forwards, std::memory_order_relaxed);
  (single ? p.inverseSingleCount : p.inverseCount).fetch_add(backwards, std::memory_order_relaxed);
}

long long RealTransforms::count() const { return count_.load(std::memory_order_relaxed); }

std::vector<RealTransforms::SizeCount> RealTransforms::countsBySize() {
  // The lock keeps plans_ from growing during the walk. Transforms already past plansFor can still
  // raise the counters meanwhile, so the figures need not belong to one instant.
  const std::lock_guard<std::mutex> mine(mutex_);
  std::vector<SizeCount> counts;
  for (const auto& entry : plans_) {
    const Plans& p = entry.second;
    // One size can give two records, double before single; a size that was planned but has no
    // counted transform gives none.
    if (p.forwardCount + p.inverseCount > 0)
      counts.push_back({entry.first.first, entry.first.second, false, p.forwardCount.load(), p.inverseCount.load()});
    if (p.forwardSingleCount + p.inverseSingleCount > 0)
      counts.push_back(
          {entry.first.first, entry.first.second, true, p.forwardSingleCount.load(), p.inverseSingleCount.load()});
  }
  return counts;
}

}  // namespace photograph
