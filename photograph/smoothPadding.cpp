/*
 * Prepares an image for circular convolution by FFT. Unobserved pixels are filled from observed
 * ones, then smooth ramps surround the image so that opposite edges meet without a jump where the
 * grid wraps. Filling has to come before padding, which copies pixel values as they are. The
 * spectra of the kernel and of the gradients are made for the same padded size, in half-spectrum
 * layout, so they can be combined element by element.
 */
#include "smoothPadding.h"

#include <algorithm>
#include <cmath>

namespace photograph {

// The smallest even n >= m with no prime factor beyond 2, 3 and 5: for m = 121, 122, 124 and 126
// leave 61, 31 and 7, so 128 is returned. m must be positive, since dividing 0 never reaches 1.
int fastSize(int m) {
  int n = m + (m % 2);
  for (;; n += 2) {
    int r = n;
    for (int p : {2, 3, 5})
      while (r % p == 0) r /= p;
    if (r == 1) return n;
  }
}

// Spreads observed values and their weights by repeated box means, so holes fill from the rim
// inwards. Observed pixels keep their exact value.
Image fillMissing(const Image& y, const Mask& observed) {
  const std::size_t count = y.size();
  bool complete = true;
  for (std::size_t i = 0; i < count; ++i) complete = complete && observed.values[i] != 0;
  if (complete) return y;
  const int H = y.rows, W = y.cols;
  Image filled(H, W), values(H, W), weight(H, W), next(H, W);
  Mask todo(H, W);
  for (std::size_t i = 0; i < count; ++i) {
    const bool seen = observed.values[i] != 0;
    // Unobserved pixels may be NaN, which a box mean would spread to its neighbours, so they enter
    // as 0 with weight 0.
    filled.values[i] = seen ? y.values[i] : 0.0;
    values.values[i] = filled.values[i];
    weight.values[i] = seen ? 1.0 : 0.0;
    todo.values[i] = seen ? 0 : 1;
  }
  // One 3 x 3 box mean with zeros outside.
  auto box = [&](Image& a) {
    for (int c = 0; c < W; ++c)
      for (int r = 0; r < H; ++r) {
        double s = 0.0;
        for (int dc = -1; dc <= 1; ++dc) {
          const int cc = c + dc;
          if (cc < 0 || cc >= W) continue;
          for (int dr = -1; dr <= 1; ++dr) {
            const int rr = r + dr;
            if (rr >= 0 && rr < H) s += a(rr, cc);
          }
        }
        next(r, c) = s / 9.0;
      }
    std::swap(a.values, next.values);
  };
  for (;;) {
    bool anyTodo = false;
    for (unsigned char t : todo.values) anyTodo = anyTodo || t != 0;
    if (!anyTodo) break;
    box(values);
    box(weight);
    bool anyReady = false, allZero = true;
    for (std::size_t i = 0; i < count; ++i) {
      allZero = allZero && weight.values[i] == 0.0;
      if (todo.values[i] != 0 && weight.values[i] > 1e-8) {
        // Dividing by the equally blurred weight cancels the zeros of holes and borders: with 3 of
        // 9 neighbours observed, the first pass gives (sum / 9) / (3 / 9), their plain mean.
        filled.values[i] = values.values[i] / weight.values[i];
        todo.values[i] = 0;
        anyReady = true;
      }
    }
    // No weight is left to spread, as when nothing was observed: the remaining holes become 0 and
    // the loop ends.
    if (!anyReady && allZero) {
      for (std::size_t i = 0; i < count; ++i)
        if (todo.values[i] != 0) filled.values[i] = 0.0;
      break;
    }
  }
  return filled;
}

namespace {

// Row i of the E ramp rows from `from` to `to`.
double rampValue(double from, double to, int i, int E) {
  // t stays strictly between 0 and 1, so neither end value is repeated: E = 3 gives 0.25, 0.5,
  // 0.75 and weights of about 0.15, 0.5, 0.85.
  const double t = static_cast<double>(i + 1) / (E + 1);
  const double weight = 0.5 - 0.5 * std::cos(3.141592653589793 * t);
  return (1.0 - weight) * from + weight * to;
}

// The mean over the n rows first .. first+n-1 of a 5-pixel running mean along
// each row (zeros beyond its ends): y(first + j, c) for c = 0 .. W-1.
std::vector<double> edgeMeanOfRows(const Image& y, int first, int n) {
  std::vector<double> out(y.cols, 0.0);
  for (int j = 0; j < n; ++j) {
    const int r = first + j;
    for (int c = 0; c < y.cols; ++c) {
      double s = 0.0;
      for (int d = -2; d <= 2; ++d)
        if (c + d >= 0 && c + d < y.cols) s += y(r, c + d);
      out[c] += s / 5.0;
    }
  }
  for (double& v : out) v /= n;
  return out;
}

std::vector<double> edgeMeanOfColumns(const Image& y, int first, int n) {
  std::vector<double> out(y.rows, 0.0);
  for (int j = 0; j < n; ++j) {
    const int c = first + j;
    for (int r = 0; r < y.rows; ++r) {
      double s = 0.0;
      for (int d = -2; d <= 2; ++d)
        if (r + d >= 0 && r + d < y.rows) s += y(r + d, c);
      out[r] += s / 5.0;
    }
  }
  for (double& v : out) v /= n;
  return out;
}

}  // namespace

PaddedImage padSmoothly(const Image& y, const Mask& observed, int pad) {
  const int H = y.rows, W = y.cols;
  const int Hp = fastSize(H + 2 * pad), Wp = fastSize(W + 2 * pad);
  PaddedImage p;
  // Rows first: the image's columns extended to Hp.
  const int nr = std::min(3, H);
  const std::vector<double> bottom = edgeMeanOfRows(y, H - nr, nr);
  const std::vector<double> topEdge = edgeMeanOfRows(y, 0, nr);
  const int Er = Hp - H;
  p.top = Er / 2;
  // The image's columns extended to Hp go straight into their place in z.
  p.left = (Wp - W) / 2;
  p.z = Image(Hp, Wp);
  auto tall = [&](int r, int c) -> double& { return p.z(r, p.left + c); };
  for (int c = 0; c < W; ++c) {
    // One ramp runs from the bottom edge through the wrap to the top edge. With Er = 20 and top =
    // 10, steps 0 to 9 lie below the image and 10 to 19 above it.
    for (int i = 0; i < p.top; ++i) tall(i, c) = rampValue(bottom[c], topEdge[c], Er - p.top + i, Er);
    for (int r = 0; r < H; ++r) tall(p.top + r, c) = y(r, c);
    for (int i = 0; i < Er - p.top; ++i) tall(p.top + H + i, c) = rampValue(bottom[c], topEdge[c], i, Er);
  }
  const int nc = std::min(3, W);
  // Read from z over its full height, so the row ramps must already be written; this also carries
  // the side ramps into the corners.
  const std::vector<double> right = edgeMeanOfColumns(p.z, p.left + W - nc, nc);
  const std::vector<double> leftEdge = edgeMeanOfColumns(p.z, p.left, nc);
  const int Ec = Wp - W;
  for (int r = 0; r < Hp; ++r) {
    for (int i = 0; i < p.left; ++i) p.z(r, i) = rampValue(right[r], leftEdge[r], Ec - p.left + i, Ec);
    for (int i = 0; i < Ec - p.left; ++i) p.z(r, p.left + W + i) = rampValue(right[r], leftEdge[r], i, Ec);
  }
  p.M = Mask(Hp, Wp, 0);
  for (int c = 0; c < W; ++c)
    for (int r = 0; r < H; ++r) p.M(p.top + r, p.left + c) = observed(r, c);
  return p;
}

// placed must arrive all zero and is handed back all zero, so it can be reused without clearing
// the whole grid.
void kernelTransform(const Image& k, Image& placed, HalfSpectrum<double>& K, RealTransforms& transforms) {
  const int Hp = placed.rows, Wp = placed.cols;
  const int hr = k.rows / 2, hc = k.cols / 2;
  auto at = [&](int a, int b) -> double& {
    // Puts the kernel's centre at (0, 0), so convolution doesn't shift the image. C++ remainders
    // keep the sign, hence the second one: -2 in 8 rows becomes 6.
    return placed(((a - hr) % Hp + Hp) % Hp, ((b - hc) % Wp + Wp) % Wp);
  };
  for (int b = 0; b < k.cols; ++b)
    for (int a = 0; a < k.rows; ++a) at(a, b) += k(a, b);
  transforms.forward(placed, K);
  for (int b = 0; b < k.cols; ++b)
    for (int a = 0; a < k.rows; ++a) at(a, b) = 0.0;
}

HalfSpectrum<double> kernelTransform(const Image& k, int Hp, int Wp, RealTransforms& transforms) {
  Image placed(Hp, Wp, 0.0);
  HalfSpectrum<double> K(Hp, Wp);
  kernelTransform(k, placed, K, transforms);
  return K;
}

AlignedVector<double> gradientPower(int Hp, int Wp) {
  const int half = Hp / 2 + 1;
  const double pi = 3.141592653589793;
  std::vector<double> rowPart(half), colPart(Wp);
  // The squared magnitude of a circular one-pixel difference at frequency u: 0 at u = 0, 4 at u =
  // Hp / 2. The summed power is therefore 0 at the constant term, so it can't be a divisor alone.
  for (int u = 0; u < half; ++u) rowPart[u] = 2.0 - 2.0 * std::cos(2.0 * pi * u / Hp);
  for (int v = 0; v < Wp; ++v) colPart[v] = 2.0 - 2.0 * std::cos(2.0 * pi * v / Wp);
  AlignedVector<double> g(static_cast<std::size_t>(half) * Wp);
  for (int v = 0; v < Wp; ++v)
    for (int u = 0; u < half; ++u) g[u + static_cast<std::size_t>(half) * v] = rowPart[u] + colPart[v];
  return g;
}

}  // namespace photograph
