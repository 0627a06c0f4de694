#include "kernelVerdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace photograph {

namespace {

// |DFT|^2 of the kernel zero-padded to N x N, centred (the zero frequency at
// row and column N/2, counted from 0, as fftshift puts it), by a direct
// transform along each side in turn.
Image kernelPowerSpectrum(const Image& k, int N) {
  const double pi = std::acos(-1.0);
  std::vector<double> c(N), s(N);
  for (int i = 0; i < N; ++i) {
    c[i] = std::cos(2 * pi * i / N);
    s[i] = -std::sin(2 * pi * i / N);
  }
  // Along the columns of each kernel row: K x N.
  std::vector<double> re(static_cast<std::size_t>(k.rows) * N), im(re.size());
  for (int r = 0; r < k.rows; ++r)
    for (int v = 0; v < N; ++v) {
      double a = 0.0, b = 0.0;
      for (int col = 0; col < k.cols; ++col) {
        const int t = static_cast<int>((static_cast<long long>(col) * v) % N);
        a += k(r, col) * c[t];
        b += k(r, col) * s[t];
      }
      re[r + static_cast<std::size_t>(k.rows) * v] = a;
      im[r + static_cast<std::size_t>(k.rows) * v] = b;
    }
  Image P(N, N);
  const int half = N / 2;
  for (int v = 0; v < N; ++v)
    for (int u = 0; u < N; ++u) {
      double a = 0.0, b = 0.0;
      for (int r = 0; r < k.rows; ++r) {
        const int t = static_cast<int>((static_cast<long long>(r) * u) % N);
        const double x = re[r + static_cast<std::size_t>(k.rows) * v], y = im[r + static_cast<std::size_t>(k.rows) * v];
        a += x * c[t] - y * s[t];
        b += x * s[t] + y * c[t];
      }
      P((u + half) % N, (v + half) % N) = a * a + b * b;
    }
  return P;
}

double total(const Image& a) {
  double sum = 0.0;
  for (double v : a.values) sum += v;
  return sum;
}

std::string format(const char* pattern, double value) {
  char text[300];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

KernelDiagnostics judgeKernel(const Image& kernel, const Image& P) {
  KernelDiagnostics d;
  if (P.size() > 0) {
    const int N = P.rows;
    const Image Pk = kernelPowerSpectrum(kernel, N);
    const double sumP = total(P), sumK = total(Pk), noBlur = 1.0 / (static_cast<double>(N) * N);
    double qq = 0.0, kq = 0.0, nq = 0.0;
    for (std::size_t i = 0; i < P.size(); ++i) {
      const double q = P.values[i] / sumP;
      qq += q * q;
      kq += (Pk.values[i] / sumK - q) * (Pk.values[i] / sumK - q);
      nq += (noBlur - q) * (noBlur - q);
    }
    d.spectrumError = std::sqrt(kq) / std::sqrt(qq);
    d.spectrumErrorNoBlur = std::sqrt(nq) / std::sqrt(qq);
  }
  double squares = 0.0, ring = 0.0;
  const int K = kernel.rows;
  for (int c = 0; c < kernel.cols; ++c)
    for (int r = 0; r < K; ++r) {
      const double v = kernel(r, c);
      squares += v * v;
      if (r == 0 || c == 0 || r == K - 1 || c == kernel.cols - 1) ring += v;
    }
  d.spread = 1.0 / squares;
  d.edgeMass = ring;
  return d;
}

KernelVerdict verdictOf(const KernelDiagnostics& d, const VerdictLimits& limits) {
  KernelVerdict v;
  v.judged = true;
  v.diagnostics = d;
  const double spectrumRatio = d.spectrumError / d.spectrumErrorNoBlur;
  const double margins[3] = {limits.spectrumRatio / spectrumRatio, d.spread / limits.spread,
                             limits.edgeMass / std::max(d.edgeMass, std::numeric_limits<double>::epsilon())};
  double nearest = std::numeric_limits<double>::infinity();
  for (double m : margins)
    if (!std::isnan(m)) nearest = std::min(nearest, std::log2(m));
  v.confidence = std::min(1.0, std::max(0.0, nearest / 4 + 0.5));
  v.verdict = "good";
  v.reason = "the kernel fits the photograph's spectrum, is spread out, and lies inside its window";
  if (spectrumRatio > limits.spectrumRatio) {
    v.verdict = "no better than no blur";
    v.reason = format("its power spectrum fits the photograph's %.1f times worse than no blur does: "
                      "the photograph may not be blurred, or the estimate failed", spectrumRatio);
    v.warningId = "estimateKernel:untrustedNoBetterThanNoBlur";
  } else if (d.spread < limits.spread) {
    v.verdict = "close to a point";
    v.reason = format("it is close to a point (%.1f pixels of weight): the photograph is hardly blurred, "
                      "or the estimate collapsed", d.spread);
    v.warningId = "estimateKernel:untrustedPointKernel";
  } else if (d.edgeMass > limits.edgeMass) {
    v.verdict = "kernelSize too small";
    v.reason = format("%.0f %% of it lies on the edge of its window: kernelSize is probably too small "
                      "(try 1.5 times as large)", 100 * d.edgeMass);
    v.warningId = "estimateKernel:untrustedKernelSize";
  }
  return v;
}

KernelVerdict noBlurVerdict() {
  KernelVerdict v;
  v.verdict = "no better than no blur";
  v.reason = "the image holds no variation beyond its noise: it shows no blur";
  v.confidence = 0.0;
  v.warningId = "estimateKernel:untrustedNoBetterThanNoBlur";
  return v;
}

}  // namespace photograph
