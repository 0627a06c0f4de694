// runRetrievalTry against the direct-loop reference of one try, and the
// window and support through the try's outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RetrievalCallData.h"
#include "iterationPasses.h"
#include "referenceRetrieval.h"
#include "runRetrievalTry.h"

using namespace kelvane;

namespace {

std::vector<double> randomKernel(int K, std::mt19937& generator) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> kernel(static_cast<std::size_t>(K) * K);
  double sum = 0.0;
  for (double& v : kernel) sum += v = uniform(generator);
  for (double& v : kernel) v /= sum;
  return kernel;
}

// What a call hands to its tries, built here as the entry point builds it.
struct TryInputs {
  int N = 0;
  int K = 0;
  std::vector<double> spectrum;
  std::vector<double> initialGuess;
  std::vector<unsigned char> supportMask;
  std::vector<double> givenPhases;
  RetrievalOptions options;
};

struct TryCase {
  const char* name;
  RetrievalMode mode;
  int N;
  int K;
  int numIterations;
  int numRecentKernels;
  bool withSupportMask;
  bool withGivenPhases;
  double noiseThreshold;  // times the mean kernel value
  int numIterationsHIO;
  int numIterationsER;
  bool otherTuning;  // betas and alphas other than the defaults
  bool nearStart;    // start near the kernel, else from random values
  bool skewed;       // a spectrum that is not point-symmetric
};

// The kernel centred on the origin of the workspace layout (row x - K/2,
// column y - K/2, cyclically), the layout of initialGuess and supportMask.
std::vector<double> centredObject(const std::vector<double>& kernel, int K, int N) {
  std::vector<double> object(static_cast<std::size_t>(N) * N, 0.0);
  for (int x = 0; x < K; ++x)
    for (int y = 0; y < K; ++y) {
      const int a = (x - K / 2 + N) % N;
      const int b = (y - K / 2 + N) % N;
      object[static_cast<std::size_t>(a) * N + b] = kernel[x * K + y];
    }
  return object;
}

void PrintTo(const TryCase& c, std::ostream* os) { *os << c.name; }

TryInputs makeInputs(const TryCase& c, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  TryInputs in;
  in.N = c.N;
  in.K = c.K;
  const std::size_t count = static_cast<std::size_t>(c.N) * c.N;
  const std::vector<double> kernel = randomKernel(c.K, generator);
  in.spectrum = reference::powerSpectrum(kernel, c.K, c.N);
  // The module must not assume |M(k)| = |M(-k)|: a measured spectrum need
  // not be point-symmetric.
  if (c.skewed)
    for (double& v : in.spectrum) v *= 0.5 + uniform(generator);
  const std::vector<double> object = centredObject(kernel, c.K, c.N);

  // A random start is far from any solution, so the rules' comparisons flip
  // with rounding in the chaotic modes; a start near the kernel keeps them
  // away from their thresholds.
  const double scale = 2.0 / (c.K * c.K);
  in.initialGuess.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    in.initialGuess[k] = c.nearStart ? object[k] * (0.8 + 0.4 * uniform(generator))
                                     : scale * uniform(generator);
  }
  RetrievalOptions& o = in.options;
  o.initialGuess = in.initialGuess.data();
  o.numIterations = c.numIterations;
  o.numRecentKernels = c.numRecentKernels;
  o.numIterationsHIO = c.numIterationsHIO;
  o.numIterationsER = c.numIterationsER;
  o.noiseThreshold = c.noiseThreshold / (c.K * c.K);
  if (c.mode == modeHPR || c.mode == modeRAAR) o.kernelAveraging = 2;
  if (c.otherTuning) {
    o.betaER = 0.9;
    o.betaHIO = 0.7;
    o.alphaRA1 = 0.9;
    o.alphaRA2 = 0.8;
  }
  if (c.withSupportMask) {
    // The kernel's own square and some stray elements; any nonzero byte is
    // inside.
    const unsigned char inside[] = {1, 2, 255};
    in.supportMask.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const bool stray = uniform(generator) < 0.05;
      in.supportMask[k] = object[k] > 0.0 || stray ? inside[generator() % 3] : 0;
    }
    o.supportMask = in.supportMask.data();
  }
  if (c.withGivenPhases) {
    // The kernel's own phases at a fifth of the frequencies, NaN elsewhere.
    std::vector<reference::Complex> objectC(object.begin(), object.end());
    const std::vector<reference::Complex> transform = reference::dft2(objectC, c.N, -1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    in.givenPhases.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      in.givenPhases[k] = uniform(generator) < 0.2 ? std::arg(transform[k]) : nan;
    }
    o.givenPhases = in.givenPhases.data();
  }
  return in;
}

reference::TryResult runModule(RetrievalMode mode, const TryInputs& in, std::uint32_t seed) {
  const int W = in.K + 2;
  // Nonzero fill: the try must write every element of both slices (except a
  // median slice that it skips).
  reference::TryResult out{std::vector<double>(W * W, -7.0), std::vector<double>(W * W, 0.0)};
  const RetrievalCallData call =
      buildRetrievalCallData(in.options, mode, in.K, in.N, in.spectrum.data());
  const TryProblem problem{&call, out.lastKernel.data(), out.medianKernel.data(), seed};
  runRetrievalTry(problem);
  return out;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = std::isnan(a[i]) || std::isnan(b[i]) ? (std::isnan(a[i]) == std::isnan(b[i]) ? 0.0 : INFINITY)
                                                         : std::fabs(a[i] - b[i]);
    largest = std::max(largest, d);
  }
  return largest;
}

double largestMagnitude(const std::vector<double>& a) {
  double largest = 0.0;
  for (double v : a) largest = std::max(largest, std::fabs(v));
  return largest;
}

// er runs long.  hio, hio-er, hpr and raar amplify rounding differences
// between the FFT and a direct DFT, so they run just over 100 iterations
// (hpr and raar on a skewed spectrum even then part from the direct DFT
// completely; their single steps are compared below).
const TryCase tryCases[] = {
    // name                 mode       N   K  iter recent mask   given  noise HIO ER  other  near  skewed
    {"er_even_odd",         modeER,    24, 7,  400, 37,  false, false, 0.0, 250, 50, false, false, false},
    {"er_odd_even",         modeER,    25, 8,  400, 250, false, false, 0.0, 250, 50, true,  false, true},
    {"er_all_inside",       modeER,    19, 16, 300, 60,  false, false, 0.0, 250, 50, false, false, true},
    {"er_mask_noise",       modeER,    23, 9,  350, 100, true,  false, 0.5, 250, 50, false, false, false},
    {"er_given",            modeER,    22, 6,  300, 250, false, true,  0.0, 250, 50, false, false, true},
    {"er_64_15",            modeER,    64, 15, 200, 80,  false, false, 0.0, 250, 50, false, false, false},
    {"hio_even_even",       modeHIO,   24, 8,  110, 250, false, false, 0.0, 250, 50, false, false, false},
    {"hio_odd_odd_all",     modeHIO,   25, 7,  110, 4,   true,  true,  0.5, 250, 50, true,  true, true},
    {"hioer_switching",     modeHIOER, 21, 9,  115, 11,  false, true,  0.0, 20,  7,  false, true, false},
    {"hioer_default_noise", modeHIOER, 20, 5,  110, 250, false, false, 0.7, 250, 50, false, true, false},
    {"hioer_er_only",       modeHIOER, 20, 5,  150, 50,  false, false, 0.0, 0,   50, false, false, false},
    {"hpr_even_odd",        modeHPR,   24, 7,  110, 250, false, false, 0.0, 250, 50, false, true, false},
    {"hpr_odd_even_all",    modeHPR,   23, 6,  110, 250, true,  true,  0.3, 250, 50, false, true, false},
    {"raar_even_odd",       modeRAAR,  22, 9,  110, 250, false, false, 0.0, 250, 50, false, true, false},
    {"raar_odd_even_all",   modeRAAR,  25, 10, 110, 250, true,  true,  0.4, 250, 50, true,  true, false},
};

class RetrievalTryTest : public ::testing::TestWithParam<TryCase> {};

// Against the reference with a direct DFT: the transforms' layout, signs and
// scaling, up to rounding.
TEST_P(RetrievalTryTest, MatchesTheDirectDftReference) {
  const TryCase& c = GetParam();
  const TryInputs in = makeInputs(c, 1000 + c.N * 37 + c.K);
  const reference::TryResult expected =
      reference::runTry(c.mode, in.options, c.K, c.N, in.spectrum.data());
  const reference::TryResult actual = runModule(c.mode, in, 12345u);

  const double lastScale = largestMagnitude(expected.lastKernel);
  ASSERT_GT(lastScale, 0.0);
  EXPECT_LE(largestDifference(actual.lastKernel, expected.lastKernel), 1e-9 * lastScale);
  if (in.options.kernelAveraging == 2) {
    EXPECT_EQ(largestMagnitude(actual.medianKernel), 0.0);
  } else {
    EXPECT_LE(largestDifference(actual.medianKernel, expected.medianKernel),
              1e-9 * largestMagnitude(expected.medianKernel));
  }
}

// Against the reference written the module's way, with the try's own real
// FFTW plans: every rule, comparison and order of operations, bit for bit,
// over a long run.
TEST_P(RetrievalTryTest, MatchesTheReferenceExactlyWithTheSameTransforms) {
  TryCase c = GetParam();
  c.numIterations = std::max(c.numIterations, 300);
  const TryInputs in = makeInputs(c, 2000 + c.N * 37 + c.K);
  const reference::TryResult expected = reference::runTry(
      c.mode, in.options, c.K, c.N, reference::realModulusProjection(in.options, c.N, in.spectrum.data()));
  const reference::TryResult actual = runModule(c.mode, in, 12345u);
  ASSERT_GT(largestMagnitude(expected.lastKernel), 0.0);
  EXPECT_EQ(actual.lastKernel, expected.lastKernel);
  EXPECT_EQ(actual.medianKernel, expected.medianKernel);
}

INSTANTIATE_TEST_SUITE_P(Modes, RetrievalTryTest, ::testing::ValuesIn(tryCases),
                         [](const ::testing::TestParamInfo<TryCase>& info) {
                           return std::string(info.param.name);
                         });

// The real transforms against today's complex ones (FFTW complex plans, the
// relaxed modulus at every frequency, the real part of the inverse): er
// contracts, so the two stay within rounding over thousands of iterations.
TEST(RetrievalTry, ErAgreesWithTheComplexTransformsOverThousandsOfIterations) {
  const TryCase cases[] = {
      {"er_long_even", modeER, 32, 7, 3000, 250, false, false, 0.0, 250, 50, false, false, true},
      {"er_long_odd_given", modeER, 27, 8, 3000, 100, true, true, 0.3, 250, 50, true, false, true},
  };
  for (const TryCase& c : cases) {
    const TryInputs in = makeInputs(c, 4000 + c.N);
    auto fftw = std::make_shared<reference::FftwTransform>(c.N);
    const reference::TryResult expected = reference::runTry(
        c.mode, in.options, c.K, c.N, in.spectrum.data(),
        [fftw](const std::vector<reference::Complex>& x, int N, int sign) { return (*fftw)(x, N, sign); });
    const reference::TryResult actual = runModule(c.mode, in, 1u);
    const double scale = largestMagnitude(expected.lastKernel);
    ASSERT_GT(scale, 0.0) << c.name;
    EXPECT_LE(largestDifference(actual.lastKernel, expected.lastKernel), 1e-12 * scale) << c.name;
    EXPECT_LE(largestDifference(actual.medianKernel, expected.medianKernel),
              1e-12 * largestMagnitude(expected.medianKernel))
        << c.name;
  }
}

// Every rule amplifies rounding over many iterations, but each single step
// of the module (its passes between its own real transforms) agrees with
// the complex step to rounding: the modulus projection and the next
// estimate, from estimates far from and near a solution.
TEST(RetrievalTry, EachStepAgreesWithTheComplexTransforms) {
  for (TryCase c : tryCases) {
    c.skewed = true;  // where hpr and raar are most sensitive over many steps
    const TryInputs in = makeInputs(c, 5000 + c.N * 37 + c.K);
    const RetrievalCallData call =
        buildRetrievalCallData(in.options, c.mode, c.K, c.N, in.spectrum.data());
    TryWorkspace workspace(call);
    const std::vector<unsigned char> support = reference::trySupport(in.options, c.K, c.N);
    const reference::ModulusProjection complexStep = reference::complexModulusProjection(
        in.options, c.N, in.spectrum.data(), reference::dft2);
    for (int j : {0, 60, 101}) {
      const std::vector<double>& estimate = in.initialGuess;
      const double alpha = j < 50 ? in.options.alphaRA1 : in.options.alphaRA2;
      std::copy(estimate.begin(), estimate.end(), workspace.estimate());
      workspace.transformForward();
      relaxModulus(workspace.spectrum(), call.halfCount, call.modulusTables(), alpha);
      workspace.transformBackward();
      const std::vector<double> p(workspace.projection(), workspace.projection() + call.count);

      const std::vector<double> expectedP = complexStep(estimate, alpha);
      const double scale = largestMagnitude(expectedP);
      EXPECT_LE(largestDifference(p, expectedP), 1e-12 * scale) << c.name << " " << j;

      // The rule's own comparisons are tested exactly elsewhere; here from
      // the same p, so that a flip at a threshold cannot hide a fault.
      RetrievalMode rule = c.mode;
      double beta = c.mode == modeER ? in.options.betaER : in.options.betaHIO;
      if (c.mode == modeHIOER) {
        const bool hio = j % (c.numIterationsHIO + c.numIterationsER) < c.numIterationsHIO;
        rule = hio ? modeHIO : modeER;
        beta = hio ? in.options.betaHIO : in.options.betaER;
      } else if (c.mode == modeHPR) {
        beta = in.options.betaHPR;
      } else if (c.mode == modeRAAR) {
        const double x = j / 7.0;
        beta = in.options.betaRAAR + (1 - in.options.betaRAAR) * (1 - std::exp(-(x * (x * x))));
      }
      std::vector<double> next = estimate;
      projectAndUpdate(expectedP.data(), call.support.data(), next.data(), call.count, rule, beta);
      EXPECT_EQ(next, reference::nextEstimate(c.mode, in.options, j, expectedP, estimate, support))
          << c.name << " " << j;
    }
  }
}

// The try's transforms in each of their forms (FFTW's 2-D real plans, paired
// columns, half rows) against the direct
// DFT: forward, the stored frequencies of the estimate's transform; backward,
// from any half spectrum, the real part of the inverse of the full spectrum
// that it and the conjugates of its mirrors make, including the lines whose
// mirrors are stored too (there the values need not be conjugate).
TEST(RetrievalTry, TransformsAgreeWithTheDirectDft) {
  struct TransformCase {
    int N;
    TransformForm form;
  };
  const TransformCase cases[] = {
      {25, TransformForm::realPlans},      {8, TransformForm::realPlans},
      {16, TransformForm::pairedColumns},  {22, TransformForm::pairedColumns},
      {64, TransformForm::pairedColumns},  {128, TransformForm::halfRows},
      {130, TransformForm::realPlans},     {256, TransformForm::halfRows}};
  std::mt19937 generator(31);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const TransformCase& c : cases) {
    const std::size_t side = c.N, count = side * side;
    RetrievalOptions o;
    const std::vector<double> spectrum(count, 1.0);
    const RetrievalCallData call = buildRetrievalCallData(o, modeER, 1, c.N, spectrum.data());
    ASSERT_EQ(call.transformForm, c.form) << c.N;
    TryWorkspace workspace(call);

    std::vector<reference::Complex> object(count);
    for (std::size_t k = 0; k < count; ++k) workspace.estimate()[k] = (object[k] = uniform(generator)).real();
    workspace.transformForward();
    const std::vector<reference::Complex> F = reference::dft2(object, c.N, -1);
    double scale = 0.0, error = 0.0;
    for (std::size_t h = 0; h < call.halfCount; ++h) {
      std::size_t u, v;
      call.storedFrequency(h, u, v);
      const reference::Complex stored(workspace.spectrum()[h][0], workspace.spectrum()[h][1]);
      scale = std::max(scale, std::abs(F[u * side + v]));
      error = std::max(error, std::abs(stored - F[u * side + v]));
    }
    EXPECT_LE(error, 1e-13 * scale) << c.N;

    std::vector<reference::Complex> full(count), half(call.halfCount);
    std::vector<bool> stored(count, false);
    for (std::size_t h = 0; h < call.halfCount; ++h) {
      std::size_t u, v;
      call.storedFrequency(h, u, v);
      half[h] = reference::Complex(uniform(generator), uniform(generator));
      workspace.spectrum()[h][0] = half[h].real();
      workspace.spectrum()[h][1] = half[h].imag();
      full[u * side + v] = half[h];
      stored[u * side + v] = true;
    }
    for (std::size_t u = 0; u < side; ++u)
      for (std::size_t v = 0; v < side; ++v) {
        const std::size_t mirror = ((side - u) % side) * side + (side - v) % side;
        if (!stored[u * side + v]) full[u * side + v] = std::conj(full[mirror]);
      }
    workspace.transformBackward();
    const std::vector<reference::Complex> inverse = reference::dft2(full, c.N, +1);
    scale = error = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
      scale = std::max(scale, std::fabs(inverse[k].real()));
      error = std::max(error, std::fabs(workspace.projection()[k] - inverse[k].real()));
    }
    EXPECT_LE(error, 1e-13 * scale) << c.N;
  }
}

// The passes around the paired column transforms against direct loops of
// their rules, bit for bit (so every form of them gives the same bits), at
// pair counts with and without a tail for four and eight lanes.
TEST(RetrievalTry, ColumnPairPassesFollowTheirRules) {
  std::mt19937 generator(32);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t N : {16, 20, 22, 64}) {
    const std::size_t pairs = N / 2, rows = N / 2 + 1;
    std::vector<double> columns(2 * N * pairs), spectrum(2 * rows * N);
    for (double& x : columns) x = uniform(generator);
    std::vector<double> split(spectrum.size());
    splitColumnPairs(reinterpret_cast<const fftw_complex*>(columns.data()),
                     reinterpret_cast<fftw_complex*>(split.data()), N);
    std::vector<double> expected(spectrum.size());
    for (std::size_t u = 0; u < rows; ++u)
      for (std::size_t j = 0; j < pairs; ++j) {
        const double* z = &columns[2 * (u * pairs + j)];
        const double* mirror = &columns[2 * (((N - u) % N) * pairs + j)];
        double* out = &expected[2 * (u * N + 2 * j)];
        out[0] = (z[0] + mirror[0]) * 0.5;
        out[1] = (z[1] - mirror[1]) * 0.5;
        out[2] = (z[1] + mirror[1]) * 0.5;
        out[3] = (mirror[0] - z[0]) * 0.5;
      }
    EXPECT_EQ(split, expected) << N;

    for (double& x : spectrum) x = uniform(generator);
    std::vector<double> merged(columns.size());
    mergeColumnPairs(reinterpret_cast<const fftw_complex*>(spectrum.data()),
                     reinterpret_cast<fftw_complex*>(merged.data()), N);
    expected.assign(columns.size(), 0.0);
    for (std::size_t u = 0; u < N; ++u)
      for (std::size_t j = 0; j < pairs; ++j) {
        const bool upper = u <= N / 2;
        const double* x = &spectrum[2 * ((upper ? u : N - u) * N + 2 * j)];  // X0, X1
        double* z = &expected[2 * (u * pairs + j)];
        if (u == 0 || 2 * u == N) {
          z[0] = x[0];
          z[1] = x[2];
        } else if (upper) {
          z[0] = x[0] - x[3];
          z[1] = x[1] + x[2];
        } else {
          z[0] = x[0] + x[3];
          z[1] = x[2] - x[1];
        }
      }
    EXPECT_EQ(merged, expected) << N;
  }
}

// The passes around the half rows' transforms against direct loops of their
// rules, bit for bit, at half lengths with and without a tail.
TEST(RetrievalTry, HalfRowPassesFollowTheirRules) {
  std::mt19937 generator(33);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t N : {20, 34, 128, 130}) {
    const std::size_t half = N / 2;
    std::vector<double> halves(2 * N * half), spectrum(2 * N * (half + 1));
    std::vector<double> c(half), d(half);
    for (double& x : halves) x = uniform(generator);
    for (std::size_t v = 0; v < half; ++v) c[v] = uniform(generator), d[v] = uniform(generator);
    std::vector<double> rows(spectrum.size());
    realRowsFromHalves(reinterpret_cast<const fftw_complex*>(halves.data()),
                       reinterpret_cast<fftw_complex*>(rows.data()), N, c.data(), d.data());
    std::vector<double> expected(spectrum.size());
    for (std::size_t a = 0; a < N; ++a) {
      const double* y = &halves[2 * a * half];
      double* x = &expected[2 * a * (half + 1)];
      x[0] = y[0] + y[1];
      x[1] = 0.0;
      x[2 * half] = y[0] - y[1];
      x[2 * half + 1] = 0.0;
      for (std::size_t v = 1; v < half; ++v) {
        const double p = y[2 * v], q = y[2 * v + 1], r = y[2 * (half - v)], s = y[2 * (half - v) + 1];
        const double er = (p + r) * 0.5, ei = (q - s) * 0.5, odr = (q + s) * 0.5, odi = (r - p) * 0.5;
        x[2 * v] = er + (c[v] * odr - d[v] * odi);
        x[2 * v + 1] = ei + (c[v] * odi + d[v] * odr);
      }
    }
    EXPECT_EQ(rows, expected) << N;

    for (double& x : spectrum) x = uniform(generator);
    std::vector<double> back(halves.size());
    halvesFromRealRows(reinterpret_cast<const fftw_complex*>(spectrum.data()),
                       reinterpret_cast<fftw_complex*>(back.data()), N, c.data(), d.data());
    expected.assign(halves.size(), 0.0);
    for (std::size_t a = 0; a < N; ++a) {
      const double* x = &spectrum[2 * a * (half + 1)];
      double* y = &expected[2 * a * half];
      y[0] = x[0] + x[2 * half];
      y[1] = x[0] - x[2 * half];
      for (std::size_t v = 1; v < half; ++v) {
        const double p = x[2 * v], q = x[2 * v + 1], r = x[2 * (half - v)], s = x[2 * (half - v) + 1];
        const double sr = p + r, si = q - s, dr = p - r, di = q + s;
        const double tr = c[v] * dr + d[v] * di, ti = c[v] * di - d[v] * dr;
        y[2 * v] = sr - ti;
        y[2 * v + 1] = si + tr;
      }
    }
    EXPECT_EQ(back, expected) << N;
  }
}

// A try without an initial guess starts from the real part of the inverse
// transform of M (cos, sin)(phase), one phase drawn per frequency in index
// order from the try's generator: the module's start, from its Hermitian
// mean over the half spectrum, against that start through the complex
// transforms, followed by the same er iterations.
TEST(RetrievalTry, RandomStartIsTheInverseOfTheMagnitudesWithDrawnPhases) {
  for (int N : {24, 25}) {
    TryCase c{"start", modeER, N, 7, 400, 50, false, true, 0.0, 250, 50, false, false, true};
    TryInputs in = makeInputs(c, 6000 + N);
    in.options.initialGuess = nullptr;
    const std::uint32_t seed = 424242u;
    const reference::TryResult actual = runModule(modeER, in, seed);

    const std::vector<double> magnitude = reference::workspaceMagnitude(in.spectrum.data(), N);
    std::mt19937 generator(seed);
    std::vector<reference::Complex> start(magnitude.size());
    for (std::size_t k = 0; k < start.size(); ++k) {
      const std::uint32_t r = static_cast<std::uint32_t>(generator()) >> 17;
      const double phi = r / 32767.0 * 2.0 * 3.141592653589793 - 3.141592653589793;
      start[k] = reference::Complex(std::cos(phi) * magnitude[k], magnitude[k] * std::sin(phi));
    }
    const std::vector<reference::Complex> inverse = reference::dft2(start, N, +1);
    std::vector<double> guess(inverse.size());
    for (std::size_t k = 0; k < guess.size(); ++k) guess[k] = inverse[k].real() / (N * N);
    in.options.initialGuess = guess.data();
    const reference::TryResult expected =
        reference::runTry(modeER, in.options, c.K, N, in.spectrum.data());
    const double scale = largestMagnitude(expected.lastKernel);
    ASSERT_GT(scale, 0.0);
    EXPECT_LE(largestDifference(actual.lastKernel, expected.lastKernel), 1e-10 * scale) << N;
  }
}

TEST(RetrievalTry, InitialGuessMakesTheResultIndependentOfTheSeed) {
  const TryInputs in = makeInputs(tryCases[6], 3);
  const reference::TryResult a = runModule(modeHIO, in, 1u);
  const reference::TryResult b = runModule(modeHIO, in, 987654321u);
  EXPECT_EQ(a.lastKernel, b.lastKernel);
  EXPECT_EQ(a.medianKernel, b.medianKernel);
}

TEST(RetrievalTry, SeedChoosesTheStartingPhases) {
  TryInputs in = makeInputs(tryCases[6], 3);
  in.options.initialGuess = nullptr;
  const reference::TryResult a = runModule(modeHIO, in, 1u);
  const reference::TryResult again = runModule(modeHIO, in, 1u);
  const reference::TryResult b = runModule(modeHIO, in, 2u);
  EXPECT_EQ(a.lastKernel, again.lastKernel);
  EXPECT_EQ(a.medianKernel, again.medianKernel);
  EXPECT_NE(a.lastKernel, b.lastKernel);
}

TEST(RetrievalTry, NaNPhasesAreNotGiven) {
  TryCase c = tryCases[7];
  c.withGivenPhases = false;
  TryInputs in = makeInputs(c, 8);
  const reference::TryResult free = runModule(c.mode, in, 1u);
  in.givenPhases.assign(in.spectrum.size(), std::numeric_limits<double>::quiet_NaN());
  in.options.givenPhases = in.givenPhases.data();
  const reference::TryResult allNaN = runModule(c.mode, in, 1u);
  EXPECT_EQ(free.lastKernel, allNaN.lastKernel);
  EXPECT_EQ(free.medianKernel, allNaN.medianKernel);
}

TEST(RetrievalTry, ZeroSpectrumGivesZeroKernels) {
  // All-zero magnitudes: the start and every estimate are 0, so every window
  // is 0, and the median of zeros normalises to NaN.
  for (int N : {20, 21}) {
    TryInputs in;
    in.N = N;
    in.K = 5;
    in.spectrum.assign(static_cast<std::size_t>(N) * N, 0.0);
    in.options.numIterations = 120;
    in.options.numRecentKernels = 10;
    const reference::TryResult out = runModule(modeHIOER, in, 9u);
    EXPECT_EQ(largestMagnitude(out.lastKernel), 0.0);
    for (double v : out.medianKernel) EXPECT_TRUE(std::isnan(v));
  }
}

// Where the window meets the default support square: er leaves every
// element outside the support at exactly 0.
TEST(RetrievalTry, WindowAgainstTheDefaultSupportSquare) {
  struct WindowCase {
    int N, K;
    bool firstZero, lastZero;  // first / last row and column all 0
  };
  // odd N, odd K: the window is the square; odd N, even K: the square
  // without its last row and column; even N: without its first row and
  // column, and for odd K one row and column outside it.
  const WindowCase cases[] = {{63, 15, false, false}, {64, 15, false, true}, {25, 8, false, false},
                              {24, 8, false, false}, {24, 7, false, true}, {19, 15, false, false}};
  for (const WindowCase& c : cases) {
    TryCase tc{"window", modeER, c.N, c.K, 150, 20, false, false, 0.0, 250, 50, false, false, false};
    const TryInputs in = makeInputs(tc, 77);
    const reference::TryResult out = runModule(modeER, in, 5u);
    const int W = c.K + 2;
    double firstLine = 0.0, lastLine = 0.0, interior = 0.0;
    for (int i = 0; i < W; ++i) {
      firstLine += out.lastKernel[i] + out.lastKernel[i * W];  // row 0 and column 0
      lastLine += out.lastKernel[(W - 1) + i * W] + out.lastKernel[i + (W - 1) * W];
    }
    for (int a = 1; a < W - 1; ++a)
      for (int b = 1; b < W - 1; ++b) interior += out.lastKernel[a + b * W];
    EXPECT_GT(interior, 0.0) << c.N << " " << c.K;
    EXPECT_EQ(lastLine == 0.0, c.lastZero) << c.N << " " << c.K;
    EXPECT_EQ(firstLine == 0.0, c.firstZero) << c.N << " " << c.K;
  }
}

}  // namespace
