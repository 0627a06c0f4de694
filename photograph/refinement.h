// Stage 2: the coarse-to-fine refinement of the candidate kernels.
#ifndef PHOTOGRAPH_REFINEMENT_H
#define PHOTOGRAPH_REFINEMENT_H

#include <atomic>
#include <functional>
#include <vector>

#include "RefinementTuning.h"
#include "photographArrays.h"
#include "realTransforms.h"

namespace photograph {

// Thrown by a stage that saw the stop flag set.
struct Stopped {};

// What one scale of one candidate is given.
struct ScaleSettings {
  int iterations = 1;       // alternations of latent image and kernel
  double relaxation = 1.0;  // how far each kernel step goes beyond the least squares
  double lambda = 4e-3;     // the L0 weight at the first alternation
  bool compared = true;     // the energy with the final kernel's own latent image
  KernelStepForm form = KernelStepForm::unitSumInside;
  double gradientVariance = 0.0;  // each latent gradient's variance (pixel, axis): the kernel step's term
  double misfitPower = 0.0;       // the kernel step's misfit weight (RefinementTuning::misfitPower)
  const std::atomic<bool>* stop = nullptr;  // set: throws Stopped at the next alternation
  std::atomic<long long>* products = nullptr;  // may be null: the kernel steps' matrix-vector products
};

struct ScaleResult {
  Image kernel;  // Ks x Ks, centred, sum 1
  double energy = 0.0;
};

// The alternations at one scale from kernel k over image y (NaN where not
// observed) and its mask.
ScaleResult refineAtScale(const Image& y, const Mask& observed, const Image& k, const ScaleSettings& settings,
                          const RefinementTuning& tuning, RealTransforms& transforms);

// The energy of kernel k with latent image x over the padded blurred z:
// the squared residual plus lambda times the count of non-zero gradients,
// over the pixels of fitMask.
double kernelEnergy(const Image& x, const Image& z, const Image& k, const Mask& fitMask, double lambda,
                    const RefinementTuning& tuning, RealTransforms& transforms);

struct RefinementResult {
  Image kernel;                 // K x K, centred, sum 1
  std::vector<double> energies; // scales x candidates, column-major; NaN once dropped
  std::vector<int> scaleSizes;
  int chosen = 0;               // 0-based candidate
};

// What the refinement tells the thread that watches it.
struct RefinementProgress {
  std::atomic<bool>* stop = nullptr;          // set: the refinement ends at its next step
  std::atomic<int>* scalesDone = nullptr;     // may be null
  std::vector<double>* scaleSeconds = nullptr;  // filled before scalesDone counts the scale
  std::atomic<long long>* productsPerScale = nullptr;  // may be null: one counter per scale
};

// The side of the kernel window the refinement works on for kernelSize K.
int refinementSide(int K, const RefinementTuning& tuning);

// The kernel sides of the scales: odd, at least 3, a factor sqrt(2) apart,
// the last K.
std::vector<int> scaleSizesFor(int K, int numScales);

// Refines the K x K candidates over numScales scales of y, whose noise has
// deviation noiseSigma, numIterations alternations per scale (more at the
// finest), dropping the worse half after each; parallel over the
// candidates.  Throws Stopped when stopped.
RefinementResult refine(const Image& y, const Mask& observed, const std::vector<Image>& candidates, int K,
                        int numScales, int numIterations, double noiseSigma, const RefinementTuning& tuning,
                        RealTransforms& transforms, const RefinementProgress& progress);

}  // namespace photograph

#endif
