// The object-domain constraint over a whole array, from the pieces that the
// iteration passes apply sample by sample (objectConstraint.h): what the
// tests hold the pieces to.
#ifndef KELVANE_TESTS_CONSTRAIN_OBJECT_H
#define KELVANE_TESTS_CONSTRAIN_OBJECT_H

#include <cstddef>

#include "objectConstraint.h"

namespace kelvane {

// Writes correction[i] for i = 0 .. N*N-1 from samples[i] and support[i]
// (nonzero: inside).  correction and samples must be distinct arrays.
// faintWeight or faintFactor 0 turns faint suppression off.
inline void constrainObject(double* correction, int spectrumSide, const double* samples,
                            const unsigned char* support, double negativeWeight,
                            double outsideWeight, double faintWeight, double faintFactor) {
  if (spectrumSide <= 0) return;
  const std::size_t count = static_cast<std::size_t>(spectrumSide) * spectrumSide;
  if (faintWeight == 0.0 || faintFactor == 0.0) {
    faintWeight = 0.0;
    faintFactor = 0.0;
  }
  double largestInside = 0.0;
  double largestOutside = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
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

}  // namespace kelvane

#endif
