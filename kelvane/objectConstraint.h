// The object-domain constraint of the phase retrieval, sample by sample:
// support, positivity and faint samples, written as a correction to add to a
// sample, and the running maxima and faint threshold it needs.  The fused
// iteration passes apply it, and the tests' whole-array constrainObject is
// built from the same pieces.
#ifndef KELVANE_OBJECT_CONSTRAINT_H
#define KELVANE_OBJECT_CONSTRAINT_H

#include <cmath>
#include <limits>

namespace kelvane {

// Running maximum: a sample replaces the maximum unless the maximum is greater
// (so a NaN sample replaces it, and the next sample replaces a NaN).
inline double foldMaximum(double maximum, double sample) {
  return maximum > sample ? maximum : sample;
}

// The faint threshold: faintFactor times the largest outside value, halved
// while twice it exceeds the largest inside value.  The halving also ends at
// an infinite T, which would otherwise never shrink.  Below a negative inside
// maximum halving never brings 2T (it only reaches 0), so there no sample is
// faint: the threshold is minus infinity.
inline double faintThreshold(double faintFactor, double largestOutside, double largestInside) {
  double threshold = faintFactor * largestOutside;
  if (faintFactor > 0.0) {
    if (largestInside < 0.0 && threshold + threshold > largestInside)
      return -std::numeric_limits<double>::infinity();
    while (threshold + threshold > largestInside && std::isfinite(threshold)) threshold *= 0.5;
  }
  return threshold;
}

// The correction of one sample v.  Later tests overwrite earlier ones, so
// outside beats negative and negative beats faint.  faintWeight must already
// be 0 when faint suppression is off.
inline double sampleCorrection(double v, bool inside, double negativeWeight, double outsideWeight,
                               double faintWeight, double threshold) {
  double correction = 0.0;
  if (faintWeight > 0.0 && v < threshold) correction = -(v * faintWeight);
  if (v < 0.0) correction = -(v * negativeWeight);
  if (!inside) correction = -outsideWeight * v;
  return correction;
}

}  // namespace kelvane

#endif
