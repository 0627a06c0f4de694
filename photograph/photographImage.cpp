/*
 * Checks an array from the host as a photograph, takes its channels out as doubles on the [0, 1]
 * scale, puts channels back in the array's own class, and estimates the noise of one channel.
 * validateImage has to accept the array first, because readChannel and writeInClassOf check
 * nothing themselves. Nothing is kept between calls.
 */
#include "photographImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace photograph {

bool isNumber(const HostArray& v) { return v.numeric && v.real && v.scalar() && v.hasValues(); }

// isNumber goes first, so value(0) is read only from a scalar that has values. NaN fails because
// it equals nothing, itself included.
bool isWholeNumber(const HostArray& v, double low) {
  if (!isNumber(v)) return false;
  const double x = v.value(0);
  return x == std::trunc(x) && x >= low;
}

kt::Refusal validateImage(const HostArray& image, const std::string& caller) {
  const std::string id = caller + ":image";
  if (!(image.numeric && image.real) || image.empty())
    return kt::refusal(id, "the image must be a non-empty real numeric array (uint8, uint16, single or double)");
  if (!(image.ndims() == 2 || (image.ndims() == 3 && image.dim(2) == 3)))
    return kt::refusal(id, "the image must be H x W (grayscale) or H x W x 3 (RGB)");
  if (image.type != ElementType::uint8 && image.type != ElementType::uint16 && image.type != ElementType::single &&
      image.type != ElementType::double_)
    return kt::refusal(id, "the image must be uint8, uint16, single or double, not " + image.className);
  bool allMissing = true;
  for (std::size_t i = 0; i < image.count(); ++i) {
    const double v = image.value(i);
    if (std::isinf(v)) return kt::refusal(id, "the image holds Inf values (use NaN for missing pixels)");
    allMissing = allMissing && std::isnan(v);
  }
  if (allMissing) return kt::refusal(id, "every pixel of the image is missing (NaN)");
  // Squared and summed over the pixels, larger values overflow; an image on
  // the [0, 1] scale, or even one of 16-bit counts, stays far below.
  double largest = 0.0;
  // NaN pixels drop out here without a test, since a comparison with NaN is false.
  for (std::size_t i = 0; i < image.count(); ++i) {
    const double v = std::abs(image.value(i));
    if (v > largest) largest = v;
  }
  const double scale = image.type == ElementType::uint8 ? 255.0 : image.type == ElementType::uint16 ? 65535.0 : 1.0;
  largest /= scale;
  // The limit is 2, not 1, so a floating image with overshoot up to 1.7, say, passes while one
  // reaching 255 is refused. The integer classes cannot exceed 1 after the division.
  if (largest > 2) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "the image's values reach %g: a %s image is taken on the scale of [0, 1]; divide it by 255 (8-bit "
                  "values) or 65535 (16-bit values), or pass it as uint8 or uint16",
                  largest, image.className.c_str());
    return kt::refusal(caller + ":imageScale", text);
  }
  return kt::accepted();
}

Image readChannel(const HostArray& image, int c) {
  const int H = static_cast<int>(image.dim(0)), W = static_cast<int>(image.dim(1));
  Image y(H, W);
  // Channels lie one after the other: for a 4 x 5 image channel 2 starts at element 40. The cast
  // comes first so that the product is not formed in int.
  const std::size_t offset = static_cast<std::size_t>(H) * W * c;
  const double scale = image.type == ElementType::uint8 ? 255.0 : image.type == ElementType::uint16 ? 65535.0 : 1.0;
  for (std::size_t i = 0; i < y.size(); ++i) y.values[i] = image.value(offset + i) / scale;
  return y;
}

void writeInClassOf(const HostArray& image, const std::vector<Image>& channels, void* out) {
  // Runs on across the channels, so the planes land in out in the order that readChannel's offsets
  // expect.
  std::size_t at = 0;
  for (const Image& ch : channels)
    for (double v : ch.values) {
      switch (image.type) {
        case ElementType::uint8:
          // Clipped before the cast, because converting a double outside the integer's range is
          // undefined. For example 0.5 becomes 127.5 and rounds to 128.
          static_cast<std::uint8_t*>(out)[at] = static_cast<std::uint8_t>(std::round(std::min(std::max(v, 0.0), 1.0) * 255.0));
          break;
        case ElementType::uint16:
          static_cast<std::uint16_t*>(out)[at] = static_cast<std::uint16_t>(std::round(std::min(std::max(v, 0.0), 1.0) * 65535.0));
          break;
        // Floating classes are not clipped, so overshoot and NaN pass through.
        case ElementType::single: static_cast<float*>(out)[at] = static_cast<float>(v); break;
        default: static_cast<double*>(out)[at] = v; break;
      }
      ++at;
    }
}

double estimateNoise(const Image& y) {
  // Rounded down to even sides so that each block is whole: a 5 x 7 image gives 4 x 6, six blocks.
  const int H = 2 * (y.rows / 2), W = 2 * (y.cols / 2);
  std::vector<double> d;
  d.reserve(static_cast<std::size_t>(H / 2) * (W / 2));
  for (int c = 0; c < W; c += 2)
    for (int r = 0; r < H; r += 2) {
      // The weights are +-1/2 and their squares sum to 1, so independent noise keeps its deviation
      // while flat areas and linear ramps cancel. One NaN pixel makes the whole block NaN.
      const double v = (y(r, c) - y(r, c + 1) - y(r + 1, c) + y(r + 1, c + 1)) / 2.0;
      if (!std::isnan(v)) d.push_back(std::abs(v));
    }
  if (d.empty())
    for (int c = 0; c + 1 < y.cols; ++c)
      for (int r = 0; r + 1 < y.rows; ++r) {
        const double v = (y(r, c) - y(r, c + 1) - y(r + 1, c) + y(r + 1, c + 1)) / 2.0;
        if (!std::isnan(v)) d.push_back(std::abs(v));
      }
  if (d.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(d.begin(), d.end());
  const std::size_t n = d.size();
  // The lower median: index 1 of 4 sorted values, index 2 of 5.
  double m = d[std::max<std::size_t>(1, (n + 1) / 2) - 1];
  // Values equal but for rounding (differences of quantised pixels) count
  // as one: the run of values equal to m stands for the bin half-way to
  // the neighbouring values on each side.
  const double tolerance = 1e-9 * m;
  std::size_t below = 0, equal = 0;
  for (double v : d) {
    below += v < m - tolerance;
    equal += std::abs(v - m) <= tolerance;
  }
  // Takes the rank n/2 linearly within the bin. For 0, 0, 1, 1, 1, 2 the median value is 1, with 2
  // below and 3 equal; the bin is [0.5, 1.5] and m becomes 0.5 + (3 - 2) / 3 = 0.83. Without a
  // larger value the bin ends at m itself.
  if (equal > 1 && below > 0 && m > 0) {
    const double lower = (m + d[below - 1]) / 2;
    double upper = m;
    for (double v : d)
      if (v > m + tolerance) {
        upper = (m + v) / 2;
        break;
      }
    m = lower + (upper - lower) * (static_cast<double>(n) / 2 - static_cast<double>(below)) / static_cast<double>(equal);
  }
  // 0.6745 is the median of |v| for a standard normal v, so this turns the median into a
  // deviation.
  return m / 0.6745;
}

}  // namespace photograph
