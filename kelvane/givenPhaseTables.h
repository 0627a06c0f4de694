// The mask, sine and cosine tables built from a givenPhases array.
#ifndef KELVANE_GIVEN_PHASE_TABLES_H
#define KELVANE_GIVEN_PHASE_TABLES_H

#include <cstddef>

// Walks `count` phases in storage order: a NaN phase gives mask 0 and leaves
// both table entries unwritten; any other phase p gives mask 1, sin(p), cos(p).
void buildGivenPhaseTables(const double* phases, std::size_t count, unsigned char* givenMask,
                           double* givenSin, double* givenCos);

#endif
