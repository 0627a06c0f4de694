// The tuning constants of the photograph path, one record for each stage,
// so that a benchmark can vary them and a reader can find them.
#ifndef PHOTOGRAPH_REFINEMENT_TUNING_H
#define PHOTOGRAPH_REFINEMENT_TUNING_H

namespace photograph {

// How a kernel step keeps the kernel a kernel: unit sum imposed inside the
// quadratic programme (projection onto the simplex), non-negative least
// squares without the sum, divided by its sum afterwards, or between the
// two: the sum held to 1 inside only as far as the shift that takes from
// every tap stays below RefinementTuning::pedestalCap, then divided by the
// sum.
enum class KernelStepForm { unitSumInside, nonNegativeThenScaled, unitSumCappedPedestal };

struct RefinementTuning {
  // The L0 weight at scale factor f: min(lambdaCap, lambdaPerFactor / f),
  // times fineLambdaShare at the two finest scales; within a scale divided
  // by lambdaDecay after each alternation, down to lambdaFloor.
  double lambdaCap = 4e-3;
  double lambdaPerFactor = 2e-3;
  double fineLambdaShare = 0.6;
  double lambdaDecay = 1.1;
  double lambdaFloor = 1e-4;
  // Half-quadratic splitting: beta from betaStart * lambda, doubling while
  // below betaEnd; missing pixels follow the blurred estimate every
  // missingEvery steps.
  double betaStart = 2.0;
  double betaEnd = 1e2;
  int missingEvery = 3;
  // The finest scale: finestIterations times the alternations, and kernel
  // steps finestRelaxation times as far as the least squares asks.
  double finestIterations = 1.5;
  double finestRelaxation = 2.0;
  // The kernel step: a ridge of ridge * trace(A)/n on the diagonal, the
  // difference penalty smoothnessPerSide * side * trace(A)/n; the
  // programme's iterations and relative step tolerance.
  double ridge = 1e-6;
  double smoothnessPerSide = 0.028 / 9.0;
  // The latent image is not known exactly: each of its gradients is taken
  // to vary by latentVariance times the noise's (per pixel and axis, at the
  // scale's noise level), and the kernel step fits the expected squared
  // residual, which adds that variance summed over the grid to the
  // diagonal.  The term penalises concentrated kernels, most where the
  // photograph's gradients are weak against its noise (smooth ones, whose
  // kernels otherwise collapse toward a point).  0.1 with the misfit
  // weight below; 0.15 and 0.2 raise the median score but lose ratios,
  // 0.3 spreads the kernels too far.
  double latentVariance = 0.1;
  // The finest scale's kernel steps weight their fit, frequency by
  // frequency, by the model's misfit there (the power of the gradients of
  // z - k * x, averaged over misfitRings rings of radial frequency) to the
  // power -misfitPower, the weights of mean 1.  Where the L0 latent image
  // does not carry the photograph (above 0.05 to 0.1 cycles per pixel on
  // low-contrast ones, whose kernels otherwise spread) the residual is
  // large and the fit leans less on it.  0: unweighted; 0.5 and 0.7
  // measured alike, 1 and the coarser scales too lose ratios.
  double misfitPower = 0.5;
  int misfitRings = 32;
  int programmeIterations = 150;
  double programmeTolerance = 1e-7;
  // How a power iteration estimates the programme's Lipschitz constant.
  double normTolerance = 1e-6;
  // The kernel step's form at the coarser scales and at the finest.
  KernelStepForm coarseForm = KernelStepForm::nonNegativeThenScaled;
  KernelStepForm finestForm = KernelStepForm::unitSumCappedPedestal;
  // The L0 latent image explains the data with too little gain, so the
  // free sum comes out above 1 and the unit sum subtracts a pedestal from
  // every tap: at the finest scale of textured photographs it grows to 3
  // to 26 times a faint camera path's taps, which are zeroed, and the
  // kernel ends as the path's bright end alone.  The pedestal is capped at
  // pedestalCap / n of the mean diagonal of the normal equations (n taps;
  // about a faint path's tap in kernel units).  2 kept more paths, 3.5
  // fewer; 0 would be nonNegativeThenScaled.
  double pedestalCap = 2.0;
  // The padding of a scale beyond the kernel's side; a squared gradient
  // above gradientFloor counts as non-zero in the energy.
  int padBeyondKernel = 4;
  double gradientFloor = 1e-8;
  // Near copies among the starts: a recovery score above this.
  double copyLikeness = 0.95;
  // The refinement works on a kernel window wider than kernelSize by
  // supportGrowth times it (odd), so that a kernel whose centroid lies off
  // its footprint's centre is not cut at every step while it is refined;
  // the result is cut to kernelSize around its centroid at the end.
  double supportGrowth = 0.2;
};

}  // namespace photograph

#endif
