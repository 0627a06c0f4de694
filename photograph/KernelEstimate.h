// The blind kernel estimate of a photograph (estimateKernel): its request,
// the rules of the request, and the whole estimate in one run.
//
// A host reads its arguments into a KernelEstimateRequest, calls validate()
// and reports a refusal as its error; then run() estimates the spectrum,
// retrieves kernels from it by Kelvane's tries (the retrieval core), picks
// the starts, refines them into the kernel and judges it, while the host's
// thread shows the lines that takeLines() hands it.  With initial kernels
// the spectrum and the retrieval are skipped.  The stages are offered one
// by one too, for the benchmarks.
#ifndef PHOTOGRAPH_KERNEL_ESTIMATE_H
#define PHOTOGRAPH_KERNEL_ESTIMATE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RefinementTuning.h"
#include "RetrievalControl.h"
#include "Refusal.h"
#include "hostArray.h"
#include "kernelChoice.h"
#include "kernelVerdict.h"
#include "photographArrays.h"

namespace kelvane {
class ProgressLines;
}

namespace photograph {

struct KernelEstimateRequest {
  HostArray blurred;     // H x W or H x W x 3; NaN: missing
  HostArray kernelSize;
  // The options as the host holds them once its defaults are filled in;
  // noiseSigma, scales, seed and initialKernels empty: not given.
  HostArray noiseSigma, numTries, numStarts, numIterations, scales, maxSide, seed, verbose, initialKernels, region;
  int numThreads = 0;  // threads of the retrieval's tries; 0: every core
  RefinementTuning tuning;
  VerdictLimits verdictLimits;
};

// Empty when the request is accepted; else the identifier and message of
// its first fault, in the order the arguments come.
kt::Refusal validate(const KernelEstimateRequest& request);


// The request's values once accepted, defaults resolved.
struct KernelEstimateSettings {
  int K = 0;
  int numTries = 64;
  int numStarts = 2;
  int numIterations = 6;
  int scales = 1;
  double maxSide = 512;
  bool seeded = false;
  std::uint32_t seed = 0;
  bool verbose = false;
  bool noiseGiven = false;
  double noiseSigma = 0.0;
  std::vector<Image> initialKernels;  // scaled to sum 1
};

// What the estimate tells the host's thread while it runs: the stop flag it
// watches (the retrieval's tries watch the same one), the scales it has
// finished (with their seconds), and the progress lines of a verbose
// request.
class KernelEstimateControl {
 public:
  kelvane::RetrievalControl retrieval;  // the retrieval's counters while its tries run
  std::atomic<bool>& stop = retrieval.stop;
  std::atomic<int> scalesDone{0};
  std::vector<double> scaleSeconds;  // sized by the stage before it starts

  // The lines due since the last call, in order, without line ends; call on
  // the host's thread at every poll and once after the run.
  std::vector<std::string> takeLines();

  // What a host that draws its own progress (a bar) takes in place of
  // takeLines(): the same lines in the same order, the retrieval's lines
  // that only count its work marked as ticks, and marks where the tries
  // and the refinement's scales begin and end.  While a stage runs, its
  // count is retrieval.iterationsDone (tries) or scalesDone (scales).
  struct Note {
    enum Kind { line, tick, triesBegin, triesEnd, scalesBegin, scalesEnd };
    Kind kind = line;
    std::string text;        // line, tick
    std::int64_t count = 0;  // a begin: the stage's total; an end: the count it reached
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();  // when it was noted
  };
  std::vector<Note> takeNotes();

  // For run(): a line to show; the scales' sizes for their lines, as their
  // stage begins, and its end; the retrieval's lines while its tries run,
  // from the start of its tries (of `totalIterations` in all) to their end.
  void say(std::string line);
  void showScales(const std::vector<int>& rows, const std::vector<int>& cols, const std::vector<int>& sides);
  void endScales();
  void showRetrieval(kelvane::ProgressLines* lines, std::int64_t totalIterations);
  void endRetrieval();

 private:
  void catchUp();  // with mutex_ held: the scales finished since the last line
  void note(Note::Kind kind, std::int64_t count);  // with mutex_ held
  std::mutex mutex_;
  std::vector<Note> notes_;
  std::vector<int> rows_, cols_, sides_;
  int scalesShown_ = 0;
  kelvane::ProgressLines* retrievalLines_ = nullptr;
};

// The luminance on the [0, 1] scale, its mask and the settings.
struct KernelEstimateInput {
  KernelEstimateSettings settings;
  Image y;  // H x W
  Mask observed;
  HostArray region;  // the request's (empty: the window with the most usable edges)
};
// Reads an accepted request (the noise level estimated when not given).
KernelEstimateInput readKernelEstimate(const KernelEstimateRequest& request);

// An image without variation on the [0, 1] scale (observed values spanning
// 1e-10 or less) shows no blur.
bool showsNoBlur(const KernelEstimateInput& input);

// Stage 1: the N x N centred spectrum, N = max(64, 2K + 2); or the point
// kernel as the answer, for an image that shows no blur or a spectrum that
// the noise leaves nothing of (refused when that noise level was given).
struct SpectrumOutcome {
  Image spectrum;
  bool pointKernel = false;
  kt::Refusal refusal;
};
SpectrumOutcome estimateSpectrum(const KernelEstimateInput& input);

struct KernelEstimate {
  Image kernel;                     // K x K, sum 1, centred
  std::vector<Image> starts;        // each start, then its 180-degree turn
  std::vector<double> startScores;  // per candidate
  std::vector<double> energies;     // scales x candidates, column-major
  std::vector<int> scaleSizes;
  int chosen = 0;                   // 0-based
  std::vector<int> scaleRows, scaleCols;  // the image's size at each scale
  std::vector<int> window;                // [firstRow firstColumn height width], counted from 1
};

// The scales' image sizes and kernel sides, for progress reports before the
// stage runs.
void refinementScales(const KernelEstimateInput& input, const RefinementTuning& tuning, std::vector<int>& rows,
                      std::vector<int>& cols, std::vector<int>& sides);

// The starts: the retrieval's median windows (W x W x numWindows, W = K + 2,
// column-major) ranked against the spectrum P, the best numStarts of them
// that are no near copies of each other.
Starts chooseStarts(const KernelEstimateInput& input, const Image& P, const double* windows, int numWindows,
                    const RefinementTuning& tuning);

// The starts of stage 2: `kernels` each scaled to sum 1, or the request's
// initialKernels (already scaled) when it is empty; their scores NaN.
Starts givenStarts(const KernelEstimateInput& input, const std::vector<Image>& kernels);

// Stage 2 from the starts (K x K, sum 1), each in both of its 180-degree
// orientations.  Throws Stopped when control.stop is set.
KernelEstimate refineKernel(const KernelEstimateInput& input, const Starts& starts, const RefinementTuning& tuning,
                            KernelEstimateControl& control);

// The whole estimate's outcome.
struct KernelEstimateResult {
  KernelEstimate estimate;  // for an image that shows no blur: the point kernel, twice as candidates
  Image spectrum;           // N x N; empty with initial kernels, or for an image without variation
  double noiseSigma = 0.0;
  bool showsNoBlur = false;  // the point kernel answers (no spectrum left above the noise)
  KernelVerdict verdict;
  // Seconds of the spectrum, the retrieval with the choice of starts, the
  // refinement and the verdict (all 0 for the point kernel; the spectrum's
  // 0 with initial kernels).
  double spectrumSeconds = 0.0, retrievalSeconds = 0.0, refinementSeconds = 0.0, verdictSeconds = 0.0;
};

// The verdict on an estimate: what the kernel shows about itself against
// the spectrum (empty with initial kernels) and how it predicts the pixels
// held back from its refinement window.  Throws Stopped when *stop is set.
KernelVerdict judgeEstimate(const KernelEstimateInput& input, const KernelEstimate& estimate, const Image& spectrum,
                            const VerdictLimits& limits, const std::atomic<bool>* stop);

// The whole estimate of an accepted request, on the calling thread and the
// TBB workers it reaches.  Refuses a noiseSigma given that leaves nothing of
// the spectrum, and what the retrieval core refuses (Kelvane's identifiers).
// Throws Stopped when control.stop is set, std::bad_alloc when memory runs
// out.
kt::Refusal run(const KernelEstimateRequest& request, KernelEstimateResult& result, KernelEstimateControl& control);

}  // namespace photograph

#endif
