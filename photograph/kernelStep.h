// The kernel step of the refinement: least squares between the gradients of
// the blurred image and those of the latent image blurred by the kernel,
// over the kernel's support, as a quadratic programme.
#ifndef PHOTOGRAPH_KERNEL_STEP_H
#define PHOTOGRAPH_KERNEL_STEP_H

#include <vector>

#include "RefinementTuning.h"
#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// The normal equations A v = b over the Ks x Ks offsets (column-major,
// centre at floor(Ks/2)) of the periodic gradients of x and z (Hp x Wp),
// with the ridge and the difference penalty of `tuning` added, and the
// expected data term of latent gradients of variance gradientVariance
// (each pixel, each axis): 2 Hp Wp gradientVariance on the diagonal.
// gradientPower: of the grid (smoothPadding.h).  The workspace's form
// below weights the fit by the model's misfit when given the kernel's
// transform (RefinementTuning::misfitPower).
struct KernelNormalEquations {
  int n = 0;
  std::vector<double> A;  // n x n column-major, symmetric
  std::vector<double> b;
};
KernelNormalEquations kernelNormalEquations(const Image& x, const Image& z, int Ks, double gradientVariance,
                                            const AlignedVector<double>& gradientPower,
                                            const RefinementTuning& tuning, RealTransforms& transforms);

// The grids and the matrix of the kernel steps of one scale and candidate;
// reset for another grid in the memory it has.
struct KernelStepWorkspace {
  HalfSpectrum<double> X, Z;
  Image R, B;
  std::vector<double> lags;      // (2 Ks - 1)^2 symmetrised lagged products
  std::vector<double> strips;    // Ks of Ks (2 Ks - 1): A's columns (kernelStep.cpp)
  std::vector<double> diagonal;  // A's
  KernelNormalEquations e;
  // The misfit weight (RefinementTuning::misfitPower): the power, and the
  // transform of the kernel the latent image was solved with (null: none).
  double misfitPower = 0.0;
  const HalfSpectrum<double>* misfitKernel = nullptr;
  std::vector<double> rings;  // its scratch: each ring's sums, each frequency's ring
  std::vector<int> ringOf;
  KernelStepWorkspace() = default;
  KernelStepWorkspace(int Hp, int Wp) { reset(Hp, Wp); }
  // Room for grids of up to Hp x Wp and kernels of up to Ks x Ks.
  void reserve(int Hp, int Wp, int Ks);
  void reset(int Hp, int Wp);
};
// The same into w.e.
void kernelNormalEquations(const Image& x, const Image& z, int Ks, double gradientVariance,
                           const AlignedVector<double>& gradientPower, const RefinementTuning& tuning,
                           RealTransforms& transforms, KernelStepWorkspace& w);

// v = A w, A symmetric n x n: v(i) summed over j in order, whichever
// threads compute it (large matrices in blocks of rows on any thread).
void symmetricProduct(const std::vector<double>& A, int n, const double* w, double* v);

// An estimate of the largest eigenvalue of the symmetric positive
// semidefinite A by power iteration, to a relative change of tolerance.
double largestEigenvalue(const std::vector<double>& A, int n, double tolerance, long long* products = nullptr);

// The Euclidean projection onto the non-negative vectors of unit sum.
void projectSimplex(std::vector<double>& w, std::vector<double>& sorted);

// The same with the shift it subtracts from every value held within
// [0, maxShift]: max(w - shift, 0), the sum 1 where the shift the
// projection takes lies in that range, above 1 where it would be larger,
// at most 1 where it would be negative.
void projectSimplexCapped(std::vector<double>& w, std::vector<double>& sorted, double maxShift);

// min over v of v'Av/2 - b'v with v >= 0 (and sum(v) = 1 with
// unitSumInside) by accelerated projected gradients from v0; with
// nonNegativeThenScaled the result is divided by its sum (v0 when it has
// none); with unitSumCappedPedestal the sum's multiplier is held within
// [0, tuning.pedestalCap / n times the mean of A's diagonal] (the
// programme plus that multiplier times max(sum(v) - 1, 0)), then divided
// the same way.
// products (may be null) counts the matrix-vector products it made.
std::vector<double> solveKernelProgramme(const KernelNormalEquations& e, const std::vector<double>& v0,
                                         KernelStepForm form, const RefinementTuning& tuning,
                                         long long* products = nullptr);

// One kernel step from kernel k: the new Ks x Ks kernel (not yet centred).
Image kernelStep(const Image& x, const Image& z, const Image& k, double gradientVariance,
                 const AlignedVector<double>& gradientPower, KernelStepForm form, const RefinementTuning& tuning,
                 RealTransforms& transforms, long long* products = nullptr);
Image kernelStep(const Image& x, const Image& z, const Image& k, double gradientVariance,
                 const AlignedVector<double>& gradientPower, KernelStepForm form, const RefinementTuning& tuning,
                 RealTransforms& transforms, KernelStepWorkspace& w, long long* products = nullptr);

}  // namespace photograph

#endif
