// The blind kernel estimate of a photograph (estimateKernel): its request,
// the rules of the request, and the two stages around the retrieval.
//
// A host reads its arguments into a KernelEstimateRequest, calls validate()
// and reports a refusal as its error; then estimateSpectrum() gives the
// spectrum for the retrieval's tries (Kelvane), and refineKernel() ranks
// their windows, picks the starts and refines them into the kernel.  With
// initial kernels the retrieval is skipped and refineKernel() is given no
// windows.
#ifndef PHOTOGRAPH_KERNEL_ESTIMATE_H
#define PHOTOGRAPH_KERNEL_ESTIMATE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "RefinementTuning.h"
#include "Refusal.h"
#include "hostArray.h"
#include "kernelChoice.h"
#include "photographArrays.h"

namespace photograph {

struct KernelEstimateRequest {
  HostArray blurred;     // H x W or H x W x 3; NaN: missing
  HostArray kernelSize;
  // The options as the host holds them once its defaults are filled in;
  // noiseSigma, scales, seed and initialKernels empty: not given.
  HostArray noiseSigma, numTries, numStarts, numIterations, scales, maxSide, seed, verbose, initialKernels, region;
  RefinementTuning tuning;
};

// Empty when the request is accepted; else the identifier and message of
// its first fault, in the order the arguments come.
kt::Refusal validate(const KernelEstimateRequest& request);

// What chooseStarts() is given from the retrieval, for an accepted request:
// the N x N spectrum (finite, positive sum) and the (K+2) x (K+2) x T
// double median windows.
kt::Refusal validateRetrieval(const KernelEstimateRequest& request, const HostArray& spectrum,
                              const HostArray& windows);
// What refineKernel() is given as starts: K x K x S real doubles, each
// finite and non-negative with a positive sum (as initialKernels), or
// empty for the request's initial kernels.
kt::Refusal validateStarts(const KernelEstimateRequest& request, const HostArray& starts);

// The request's values once accepted, defaults resolved.
struct KernelEstimateSettings {
  int K = 0;
  int numTries = 64;
  int numStarts = 2;
  int numIterations = 6;
  int scales = 1;
  double maxSide = 512;
  bool seeded = false;
  std::uint32_t seed = 0;
  bool verbose = false;
  bool noiseGiven = false;
  double noiseSigma = 0.0;
  std::vector<Image> initialKernels;  // scaled to sum 1
};

// What a stage tells the host's thread while it runs: the stop flag it
// watches and the scales it has finished (with their seconds).
struct KernelEstimateControl {
  std::atomic<bool> stop{false};
  std::atomic<int> scalesDone{0};
  std::vector<double> scaleSeconds;  // sized by the stage before it starts
};

// The luminance on the [0, 1] scale, its mask and the settings.
struct KernelEstimateInput {
  KernelEstimateSettings settings;
  Image y;  // H x W
  Mask observed;
  HostArray region;  // the request's (empty: the window with the most usable edges)
};
// Reads an accepted request (the noise level estimated when not given).
KernelEstimateInput readKernelEstimate(const KernelEstimateRequest& request);

// An image without variation on the [0, 1] scale (observed values spanning
// 1e-10 or less) shows no blur.
bool showsNoBlur(const KernelEstimateInput& input);

// Stage 1: the N x N centred spectrum, N = max(64, 2K + 2); or the point
// kernel as the answer, for an image that shows no blur or a spectrum that
// the noise leaves nothing of (refused when that noise level was given).
struct SpectrumOutcome {
  Image spectrum;
  bool pointKernel = false;
  kt::Refusal refusal;
};
SpectrumOutcome estimateSpectrum(const KernelEstimateInput& input);

struct KernelEstimate {
  Image kernel;                     // K x K, sum 1, centred
  std::vector<Image> starts;        // each start, then its 180-degree turn
  std::vector<double> startScores;  // per candidate
  std::vector<double> energies;     // scales x candidates, column-major
  std::vector<int> scaleSizes;
  int chosen = 0;                   // 0-based
  std::vector<int> scaleRows, scaleCols;  // the image's size at each scale
  std::vector<int> window;                // [firstRow firstColumn height width], counted from 1
};

// The scales' image sizes and kernel sides, for progress reports before the
// stage runs.
void refinementScales(const KernelEstimateInput& input, std::vector<int>& rows, std::vector<int>& cols,
                      std::vector<int>& sides);

// The starts: the retrieval's median windows (W x W x numWindows, W = K + 2,
// column-major) ranked against the spectrum P, the best numStarts of them
// that are no near copies of each other.
Starts chooseStarts(const KernelEstimateInput& input, const Image& P, const double* windows, int numWindows,
                    const RefinementTuning& tuning);

// The starts the caller hands to stage 2: `starts` (K x K x S, from the
// starts stage) each scaled to sum 1, or the request's initialKernels when
// it is empty.  Their scores are 0.
Starts givenStarts(const KernelEstimateInput& input, const HostArray& starts);

// Stage 2 from the starts (K x K, sum 1), each in both of its 180-degree
// orientations.  Throws Stopped when control.stop is set.
KernelEstimate refineKernel(const KernelEstimateInput& input, const Starts& starts, const RefinementTuning& tuning,
                            KernelEstimateControl& control);

}  // namespace photograph

#endif
