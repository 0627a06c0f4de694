// A slow reference of one retrieval try, written from the rules with direct
// loops and a separable direct DFT, for comparison with the module.
#ifndef KELVANE_TESTS_REFERENCE_RETRIEVAL_H
#define KELVANE_TESTS_REFERENCE_RETRIEVAL_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "RetrievalCallData.h"
#include "RetrievalOptions.h"
#include "runRetrievalTry.h"

using namespace kelvane;

namespace reference {

using Complex = std::complex<double>;

// Unnormalised 2-D DFT of an N x N array (element (a, b) at a*N + b) with
// exponent sign `sign`: rows first, then columns.
inline std::vector<Complex> dft2(const std::vector<Complex>& in, int N, int sign) {
  const double pi = 3.141592653589793;
  std::vector<Complex> twiddle(N);
  for (int m = 0; m < N; ++m) {
    twiddle[m] = Complex(std::cos(2.0 * pi * m / N), sign * std::sin(2.0 * pi * m / N));
  }
  std::vector<Complex> rows(in.size()), out(in.size());
  for (int a = 0; a < N; ++a)
    for (int v = 0; v < N; ++v) {
      Complex sum = 0.0;
      for (int b = 0; b < N; ++b) sum += in[a * N + b] * twiddle[(b * v) % N];
      rows[a * N + v] = sum;
    }
  for (int u = 0; u < N; ++u)
    for (int v = 0; v < N; ++v) {
      Complex sum = 0.0;
      for (int a = 0; a < N; ++a) sum += rows[a * N + v] * twiddle[(a * u) % N];
      out[u * N + v] = sum;
    }
  return out;
}

// The same transform through FFTW plans made as a try makes them (out of
// place, FFTW_ESTIMATE, on fftw_malloc buffers), so that within one process
// they are the plans of the try and give bit-identical results.
class FftwTransform {
 public:
  explicit FftwTransform(int N) : N_(N), count_(static_cast<std::size_t>(N) * N) {
    in_ = fftw_alloc_complex(count_);
    out_ = fftw_alloc_complex(count_);
    forward_ = fftw_plan_dft_2d(N, N, in_, out_, FFTW_FORWARD, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_2d(N, N, in_, out_, FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  FftwTransform(const FftwTransform&) = delete;
  FftwTransform& operator=(const FftwTransform&) = delete;
  ~FftwTransform() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(in_);
    fftw_free(out_);
  }
  std::vector<Complex> operator()(const std::vector<Complex>& in, int N, int sign) {
    (void)N;
    for (std::size_t k = 0; k < count_; ++k) {
      in_[k][0] = in[k].real();
      in_[k][1] = in[k].imag();
    }
    fftw_execute(sign < 0 ? forward_ : backward_);
    std::vector<Complex> out(count_);
    for (std::size_t k = 0; k < count_; ++k) out[k] = Complex(out_[k][0], out_[k][1]);
    return out;
  }

 private:
  int N_;
  std::size_t count_;
  fftw_complex* in_;
  fftw_complex* out_;
  fftw_plan forward_;
  fftw_plan backward_;
};

using Transform = std::function<std::vector<Complex>(const std::vector<Complex>&, int, int)>;

// One modulus step between two object-domain estimates: from the estimate,
// alpha and the iteration's tables, the modulus projection p (N x N).
using ModulusProjection = std::function<std::vector<double>(const std::vector<double>&, double)>;

// The magnitude M at workspace element (a, b) from the host's column-major
// spectrum: transposed, then centred.
inline std::vector<double> workspaceMagnitude(const double* spectrum, int N);

// The relaxed modulus of one frequency as the rules state it, on the full
// spectrum: the given phase where there is one, else F relaxed towards M.
inline Complex relaxedModulus(Complex F, double M, double alpha, const double* givenPhases,
                              std::size_t k) {
  if (givenPhases != nullptr && !std::isnan(givenPhases[k])) {
    return Complex(std::cos(givenPhases[k]) * M, M * std::sin(givenPhases[k]));
  }
  const double x = F.real(), y = F.imag();
  const double m = std::sqrt(x * x + y * y);
  const double f = m > 0.0 ? (alpha * (M - m) + m) / m : 0.0;
  return Complex(x * f, y * f);
}

// Today's complex transforms: the estimate as a complex array, forward, the
// relaxed modulus at every frequency, backward, the real part over N*N.
inline ModulusProjection complexModulusProjection(const RetrievalOptions& o, int N,
                                                  const double* spectrum, Transform transform) {
  const std::vector<double> magnitude = workspaceMagnitude(spectrum, N);
  const double* givenPhases = o.givenPhases;
  return [=](const std::vector<double>& estimate, double alpha) {
    const std::size_t count = estimate.size();
    std::vector<Complex> forwardInput(count);
    for (std::size_t k = 0; k < count; ++k) forwardInput[k] = Complex(estimate[k], 0.0);
    const std::vector<Complex> F = transform(forwardInput, N, -1);
    std::vector<Complex> G(count);
    for (std::size_t k = 0; k < count; ++k) G[k] = relaxedModulus(F[k], magnitude[k], alpha, givenPhases, k);
    const std::vector<Complex> back = transform(G, N, +1);
    std::vector<double> p(count);
    for (std::size_t k = 0; k < count; ++k) p[k] = back[k].real() / static_cast<double>(count);
    return p;
  };
}

// The try's own real transforms (a workspace of the module, planned as a
// try plans), so that they give bit-identical results; only the transforms
// are the module's, every rule here is the reference's.
class ModuleRealTransform {
 public:
  ModuleRealTransform(const RetrievalOptions& o, int N, const double* spectrum)
      : call_(buildRetrievalCallData(o, modeER, 1, N, spectrum)), workspace_(call_) {}
  const RetrievalCallData& call() const { return call_; }
  std::vector<Complex> forward(const std::vector<double>& in) {
    std::copy(in.begin(), in.end(), workspace_.estimate());
    workspace_.transformForward();
    std::vector<Complex> out(call_.halfCount);
    for (std::size_t h = 0; h < out.size(); ++h)
      out[h] = Complex(workspace_.spectrum()[h][0], workspace_.spectrum()[h][1]);
    return out;
  }
  std::vector<double> backward(const std::vector<Complex>& in) {
    for (std::size_t h = 0; h < in.size(); ++h) {
      workspace_.spectrum()[h][0] = in[h].real();
      workspace_.spectrum()[h][1] = in[h].imag();
    }
    workspace_.transformBackward();
    return std::vector<double>(workspace_.projection(), workspace_.projection() + call_.count);
  }

 private:
  RetrievalCallData call_;
  TryWorkspace workspace_;
};

// The module's way, written out: the real transforms, and at each stored
// frequency k the Hermitian mean of the relaxed moduli of k and -k, in the
// module's arithmetic (F s + g, with s = alpha A / m + (1 - alpha) w and the
// tables over N*N), so that with the try's own transforms it gives the
// try's results bit for bit.
inline ModulusProjection realModulusProjection(const RetrievalOptions& o, int N,
                                               const double* spectrum) {
  const std::vector<double> magnitude = workspaceMagnitude(spectrum, N);
  const std::size_t side = N;
  const double scale = 1.0 / static_cast<double>(side * side);
  const bool withGiven = o.givenPhases != nullptr;
  auto transform = std::make_shared<ModuleRealTransform>(o, N, spectrum);
  const RetrievalCallData& call = transform->call();
  const std::size_t halfCount = call.halfCount;
  std::vector<double> A(halfCount), w(halfCount), gRe(halfCount), gIm(halfCount);
  for (std::size_t h = 0; h < halfCount; ++h) {
    std::size_t u, v;
    call.storedFrequency(h, u, v);
    const std::size_t k = u * side + v;
    const std::size_t mk = ((side - u) % side) * side + (side - v) % side;
    const double M1 = magnitude[k], M2 = magnitude[mk];
    if (!withGiven) {
      A[h] = (M1 + M2) * 0.5 * scale;
      continue;
    }
    const double p1 = o.givenPhases[k], p2 = o.givenPhases[mk];
    const bool g1 = !std::isnan(p1), g2 = !std::isnan(p2);
    A[h] = ((g1 ? 0.0 : M1) + (g2 ? 0.0 : M2)) * 0.5 * scale;
    w[h] = ((g1 ? 0.0 : 1.0) + (g2 ? 0.0 : 1.0)) * 0.5 * scale;
    gRe[h] = ((g1 ? std::cos(p1) * M1 : 0.0) + (g2 ? std::cos(p2) * M2 : 0.0)) * 0.5 * scale;
    gIm[h] = ((g1 ? M1 * std::sin(p1) : 0.0) - (g2 ? M2 * std::sin(p2) : 0.0)) * 0.5 * scale;
  }
  return [=](const std::vector<double>& estimate, double alpha) {
    std::vector<Complex> F = transform->forward(estimate);
    for (std::size_t h = 0; h < F.size(); ++h) {
      const double x = F[h].real(), y = F[h].imag();
      const double m = std::sqrt(x * x + y * y);
      const double share = withGiven ? (1.0 - alpha) * w[h] : (1.0 - alpha) * scale;
      const double s = 0.0 < m ? alpha * (A[h] / m) + share : 0.0;
      F[h] = withGiven ? Complex(x * s + gRe[h], y * s + gIm[h]) : Complex(x * s, y * s);
    }
    return transform->backward(F);
  };
}

// Destination ((i + s) mod N, (j + s) mod N) receives source (i, j); s >= 0.
inline std::vector<double> shift(const std::vector<double>& in, int N, int s) {
  std::vector<double> out(in.size());
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) out[((i + s) % N) * N + (j + s) % N] = in[i * N + j];
  return out;
}

inline std::vector<double> workspaceMagnitude(const double* spectrum, int N) {
  std::vector<double> magnitude(static_cast<std::size_t>(N) * N);
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) magnitude[a * N + b] = std::sqrt(spectrum[b * N + a]);
  return shift(magnitude, N, N - N / 2);
}

// The object-domain constraint, step by step (finite data).
inline std::vector<double> constrain(const std::vector<double>& samples,
                                     const std::vector<unsigned char>& support,
                                     double negativeWeight, double outsideWeight,
                                     double faintWeight, double faintFactor) {
  if (faintWeight == 0.0 || faintFactor == 0.0) faintWeight = faintFactor = 0.0;
  std::vector<double> correction(samples.size(), 0.0);
  double largestInside = 0.0, largestOutside = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double& largest = support[i] != 0 ? largestInside : largestOutside;
    if (!(largest > samples[i])) largest = samples[i];
  }
  double T = faintFactor * largestOutside;
  if (faintFactor > 0.0) {
    while (T + T > largestInside) T *= 0.5;
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i];
    if (faintWeight > 0.0 && v < T) correction[i] = -(v * faintWeight);
    if (v < 0.0) correction[i] = -(v * negativeWeight);
    if (support[i] == 0) correction[i] = -outsideWeight * v;
  }
  return correction;
}

inline double lowerMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return values[n % 2 == 0 ? n / 2 - 1 : (n - 1) / 2];
}

// The robust median kernel with sorting; the reference window is written
// when no slot is strictly closer than the median distance.
inline std::vector<double> medianKernel(const std::vector<double>& ring, int R, int W) {
  const std::size_t area = static_cast<std::size_t>(W) * W;
  const double* ref = ring.data() + (R - 1) * area;
  std::vector<double> distances(R);
  for (int l = 0; l < R; ++l) {
    double d = 0.0;
    for (std::size_t p = 0; p < area; ++p) {
      d += (ring[l * area + p] - ref[p]) * (ring[l * area + p] - ref[p]);
    }
    distances[l] = d;
  }
  const double t = lowerMedian(distances);
  std::vector<int> kept;
  for (int l = 0; l < R; ++l)
    if (distances[l] < t) kept.push_back(l);
  std::vector<double> out(area);
  double sum = 0.0;
  for (std::size_t p = 0; p < area; ++p) {
    if (kept.empty()) {
      out[p] = ref[p];
    } else {
      std::vector<double> values;
      for (int l : kept) values.push_back(ring[l * area + p]);
      out[p] = lowerMedian(values);
    }
    sum += out[p];
  }
  for (double& v : out) v /= sum;
  return out;
}

struct TryResult {
  std::vector<double> lastKernel;
  std::vector<double> medianKernel;
};

// The support of a try: the given mask, or the square of cyclic offsets up
// to floor(K/2) + 1 around element (0, 0).
inline std::vector<unsigned char> trySupport(const RetrievalOptions& o, int K, int N) {
  const int kernelHalf = static_cast<int>(std::floor(K * 0.5) + 1.0);
  std::vector<unsigned char> support(static_cast<std::size_t>(N) * N, 1);
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) {
      const std::size_t k = a * N + b;
      if (o.supportMask != nullptr) {
        support[k] = o.supportMask[k];
      } else if ((kernelHalf < a && a < N - kernelHalf) || (kernelHalf < b && b < N - kernelHalf)) {
        support[k] = 0;
      }
    }
  return support;
}

// The next estimate of iteration j by its update rule, from the modulus
// projection p and the entering estimate.
inline std::vector<double> nextEstimate(RetrievalMode mode, const RetrievalOptions& o, int j,
                                        const std::vector<double>& p,
                                        const std::vector<double>& estimate,
                                        const std::vector<unsigned char>& support) {
  const std::size_t count = p.size();
  RetrievalMode rule = mode;
  if (mode == modeHIOER) {
    rule = j % (o.numIterationsHIO + o.numIterationsER) < o.numIterationsHIO ? modeHIO : modeER;
  }
  std::vector<double> next(count);
  if (rule == modeER || rule == modeHIO) {
    const std::vector<double> delta = constrain(p, support, 1, 1, 0, 0.5);
    for (std::size_t k = 0; k < count; ++k) {
      if (rule == modeER) {
        next[k] = delta[k] * o.betaER + p[k];
      } else {
        next[k] = (-1e-10 < delta[k] && delta[k] < 1e-10) ? p[k] : delta[k] * o.betaHIO + estimate[k];
      }
    }
  } else if (rule == modeHPR) {
    for (std::size_t k = 0; k < count; ++k) {
      const double t = 2 * p[k] - estimate[k];
      next[k] = (support[k] == 0 || (1 - o.betaHPR) * p[k] > t) ? estimate[k] - o.betaHPR * p[k] : p[k];
    }
  } else {
    const double x = j / 7.0;
    const double beta = o.betaRAAR + (1 - o.betaRAAR) * (1 - std::exp(-(x * (x * x))));
    for (std::size_t k = 0; k < count; ++k) {
      const double t = 2 * p[k] - estimate[k];
      next[k] = (support[k] == 0 || t < -1e-10) ? beta * estimate[k] + (1 - 2 * beta) * p[k] : p[k];
    }
  }
  return next;
}

// One try from options.initialGuess (required: no random numbers here), its
// modulus step by `project`.
inline TryResult runTry(RetrievalMode mode, const RetrievalOptions& o, int K, int N,
                        const ModulusProjection& project) {
  const int W = K + 2;
  const int kernelHalf = static_cast<int>(std::floor(K * 0.5) + 1.0);
  const int spectrumHalf = static_cast<int>(std::floor(N * 0.5) + 1.0);
  const int centreShift = N - N / 2;
  const int windowOrigin = spectrumHalf - kernelHalf;
  const int R = std::min(o.numIterations - 100, o.numRecentKernels);
  const std::size_t count = static_cast<std::size_t>(N) * N;
  const std::vector<unsigned char> support = trySupport(o, K, N);

  std::vector<double> estimate(o.initialGuess, o.initialGuess + count);
  std::vector<double> ring(static_cast<std::size_t>(R) * W * W);
  TryResult result{std::vector<double>(W * W, 0.0), std::vector<double>(W * W, 0.0)};

  for (int j = 0; j < o.numIterations; ++j) {
    const std::vector<double> p = project(estimate, j < 50 ? o.alphaRA1 : o.alphaRA2);
    const std::vector<double> next = nextEstimate(mode, o, j, p, estimate, support);
    const std::vector<double> correction = constrain(p, support, 1, 1, 1, 1.5);
    std::vector<double> kernelImage(count);
    for (std::size_t k = 0; k < count; ++k) {
      estimate[k] = next[k];
      const double v = p[k] + correction[k];
      kernelImage[k] = v < o.noiseThreshold ? 0.0 : v;
    }
    kernelImage = shift(kernelImage, N, centreShift);
    for (int a = 0; a < W; ++a)
      for (int b = 0; b < W; ++b) {
        const double v = kernelImage[(windowOrigin + a) * N + (windowOrigin + b)];
        result.lastKernel[a + b * W] = v;
        ring[(j % R) * W * W + a + b * W] = v;
      }
  }
  if (o.kernelAveraging != 2) result.medianKernel = medianKernel(ring, R, W);
  return result;
}

// The same with today's complex transforms, by default the direct DFT.
inline TryResult runTry(RetrievalMode mode, const RetrievalOptions& o, int K, int N,
                        const double* spectrum, Transform transform = dft2) {
  return runTry(mode, o, K, N, complexModulusProjection(o, N, spectrum, transform));
}

// The centred power spectrum of a K x K kernel (row x, column y at x*K + y)
// placed at the origin of an N x N image, host column-major: host element
// (row r, column c) is |DFT|^2 at frequency (r - N/2, c - N/2).
inline std::vector<double> powerSpectrum(const std::vector<double>& kernel, int K, int N) {
  std::vector<Complex> image(static_cast<std::size_t>(N) * N, 0.0);
  for (int x = 0; x < K; ++x)
    for (int y = 0; y < K; ++y) image[x * N + y] = kernel[x * K + y];
  const std::vector<Complex> transform = dft2(image, N, -1);
  std::vector<double> spectrum(image.size());
  const int h = N / 2;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const Complex z = transform[((r - h + N) % N) * N + (c - h + N) % N];
      spectrum[c * N + r] = std::norm(z);
    }
  return spectrum;
}

}  // namespace reference

#endif
