/*
 * Computes one correction per sample in two passes, since the threshold needs the maxima inside
 * and outside the support over the whole array first.
 */
#include "constrainObject.h"

#include <cstddef>

void constrainObject(double* correction, int spectrumSide, const double* samples,
                     const unsigned char* support, double negativeWeight, double outsideWeight,
                     double faintWeight, double faintFactor) {
  if (spectrumSide <= 0) return;
  const std::size_t count = static_cast<std::size_t>(spectrumSide) * spectrumSide;
  // A zero in either switches off both: weight 0 with factor 0.5 gives faintThreshold a factor of
  // 0.
  if (faintWeight == 0.0 || faintFactor == 0.0) {
    faintWeight = 0.0;
    faintFactor = 0.0;
  }
  double largestInside = 0.0;
  double largestOutside = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    // Written before samples[i] is read, so correction must not overlap samples.
    correction[i] = 0.0;
    if (support[i] != 0) {
      largestInside = foldMaximum(largestInside, samples[i]);
    } else {
      largestOutside = foldMaximum(largestOutside, samples[i]);
    }
  }
  const double threshold = faintThreshold(faintFactor, largestOutside, largestInside);
  for (std::size_t i = 0; i < count; ++i) {
    correction[i] = sampleCorrection(samples[i], support[i] != 0, negativeWeight, outsideWeight,
                                     faintWeight, threshold);
  }
}
