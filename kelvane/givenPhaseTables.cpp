/*
 * Tabulates the sines and cosines of phases, with a mask marking NaN gaps.
 */
#include "givenPhaseTables.h"

#include <cmath>

void buildGivenPhaseTables(const double* phases, std::size_t count, unsigned char* givenMask,
                           double* givenSin, double* givenCos) {
  for (std::size_t k = 0; k < count; ++k) {
    const double phase = phases[k];
    if (std::isnan(phase)) {
      // The sine and cosine entries keep their old contents; check the mask first.
      givenMask[k] = 0;
    } else {
      givenMask[k] = 1;
      givenSin[k] = std::sin(phase);
      givenCos[k] = std::cos(phase);
    }
  }
}
