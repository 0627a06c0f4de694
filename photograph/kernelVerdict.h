// Whether an estimated kernel is to be trusted (estimateKernel's verdict):
// what the kernel shows about itself, the limits of a trusted result, and
// the verdict drawn from them, with its reason, its confidence and the
// warning a host raises when it is not 'good'.
#ifndef PHOTOGRAPH_KERNEL_VERDICT_H
#define PHOTOGRAPH_KERNEL_VERDICT_H

#include <atomic>
#include <limits>
#include <string>

#include "photographArrays.h"

namespace photograph {

// The limits of a result worth trusting, set on the tuning halves of the
// benchmark's photographs (bench/README.md, "Photographs").
struct VerdictLimits {
  double spectrumRatio = 2.5;  // spectrum error over that of no blur: above is no better
  double spread = 2.5;         // effective pixels (1 / sum(k .^ 2)): fewer is a point
  double edgeMass = 0.2;       // share of the kernel on its window's outer ring
  double heldBackRatio = 1.10; // held-back pixels' prediction error over that of no blur: above is worse
};

// What the estimate shows about itself: how far its power spectrum lies from
// the spectrum estimate, against how far that of no blur does (NaN without
// a spectrum); how spread out it is; how much of it lies on the window's
// edge.  (The energy is no judge: that of a good estimate lies above no
// blur's on nearly every photograph.)
struct KernelDiagnostics {
  double spectrumError = std::numeric_limits<double>::quiet_NaN();
  double spectrumErrorNoBlur = std::numeric_limits<double>::quiet_NaN();
  double spread = 0.0;
  double edgeMass = 0.0;
  // Mean squared errors of the pixels held back from the deblurring,
  // predicted with the kernel and with no blur (NaN: not measured).
  double heldBackError = std::numeric_limits<double>::quiet_NaN();
  double heldBackErrorNoBlur = std::numeric_limits<double>::quiet_NaN();
};

struct KernelVerdict {
  std::string verdict;     // 'good', 'no better than no blur', 'close to a point', 'kernelSize too small'
  std::string reason;      // the verdict in a sentence
  double confidence = 0.0; // 0 to 1; 0.5 where the nearest limit lies
  std::string warningId;   // empty for 'good'
  bool judged = false;     // diagnostics hold the kernel's (not for the point kernel of an unblurred image)
  KernelDiagnostics diagnostics;
};

// `spectrum`: the N x N centred estimate the retrieval was given, or empty.
KernelDiagnostics judgeKernel(const Image& kernel, const Image& spectrum);

// A test of the kernel on the photograph itself (y: the window it was
// refined on, observed its mask, noiseSigma the noise level): 3 x 3 blocks,
// a fifth of them by a fixed pattern, are held back; the rest is deblurred,
// once with the kernel and once with no blur (the point kernel), as
// deblurImage does, and each result blurred by its kernel predicts the
// held-back pixels.  Only the centre of at most heldBackSide x heldBackSide
// pixels of the window takes part (the test's time).  Sets d's
// heldBackError and heldBackErrorNoBlur; too small a window (under 4 K a
// side) leaves them NaN.  Throws Stopped when *stop is set.
constexpr int heldBackSide = 384;
void judgeHeldBack(const Image& kernel, const Image& y, const Mask& observed, double noiseSigma,
                   KernelDiagnostics& d, const std::atomic<bool>* stop = nullptr);

// The first reason found not to trust the kernel, and a confidence between
// 0 and 1 (0.5 where the nearest of the four lies on its limit, 1 at four
// times inside it).
KernelVerdict verdictOf(const KernelDiagnostics& diagnostics, const VerdictLimits& limits);

// The verdict on the point kernel given for an image that shows no blur.
KernelVerdict noBlurVerdict();

}  // namespace photograph

#endif
