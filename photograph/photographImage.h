// The rules and the reading of a photograph as the hosts hand it over:
// uint8 or uint16 (scaled by their range to [0, 1]), single or double (as
// they are); H x W or H x W x 3; NaN marks a missing pixel.
#ifndef PHOTOGRAPH_PHOTOGRAPH_IMAGE_H
#define PHOTOGRAPH_PHOTOGRAPH_IMAGE_H

#include <string>
#include <vector>

#include "Refusal.h"
#include "hostArray.h"
#include "photographArrays.h"

namespace photograph {

// Refuses, as `caller`:image, what is no such photograph.
kt::Refusal validateImage(const HostArray& image, const std::string& caller);

// Channel c of an accepted photograph on the [0, 1] scale.
Image readChannel(const HostArray& image, int c);

// The channels' values back in the class of `image` (integer classes
// rounded and clipped to their range), into out (count() elements).
void writeInClassOf(const HostArray& image, const std::vector<Image>& channels, void* out);

// The noise's standard deviation from the median of the absolute finest
// diagonal Haar coefficients, NaN pixels left out; when no block of the
// 2 x 2 grid is observed, the blocks at every offset; NaN when none is.
// A run of values equal to the median stands for the bin half-way to its
// neighbours, so that quantised pixels give a level that follows the noise.
double estimateNoise(const Image& y);

// Whether v is a real numeric scalar holding a whole number of at least low.
bool isWholeNumber(const HostArray& v, double low);
bool isNumber(const HostArray& v);

}  // namespace photograph

#endif
