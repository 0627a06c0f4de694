// The photograph path's module (photographCore, behind estimateKernel.m and
// deblurImage.m) through the standalone host: what a call hands back, its
// progress lines printed from the host's thread while the core runs on the
// workers, refusals and interrupts.  Under make tsan this is the test that
// sees the entry's hand-over of progress between the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "mexhost.h"
#include "testHost.h"

using namespace testhost;

namespace {

// The module is loaded on first use and shared by the tests in this program, so what it keeps
// between calls carries over from one test to the next.
Module& photographModule() {
  static Module module(PHOTOGRAPH_MODULE_PATH);
  return module;
}

struct Call : Arguments<Call> {
  // Const, so a stored call can be run from a const table row; nlhs is the number of outputs asked
  // for.
  CallResult run(int nlhs) const { return photographModule().call(nlhs, inputs()); }
};

// A scene of boxes on a grey ground, side n, blurred by a short diagonal
// stroke (valid part only), with a little noise from a fixed sequence.
std::vector<double> blurredScene(int n, int channels = 1) {
  // A valid-only blur of length K eats K - 1 pixels a side, so the scene is drawn larger than the
  // output: n = 96 needs m = 100.
  const int K = 5, m = n + K - 1;
  std::vector<double> scene(static_cast<std::size_t>(m) * m, 0.3);
  std::uint32_t state = 7u;
  auto next = [&] {
    // A linear congruential step that wraps modulo 2^32 through unsigned arithmetic. Dropping the
    // low 8 bits leaves 24, and dividing by 2^24 gives a value in [0, 1), the same sequence on
    // each run.
    state = 1664525u * state + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  for (int b = 0; b < 24; ++b) {
    // A corner is at most m - 13 and a side at most 11, so a box ends by m - 2 and the writes
    // below stay inside the scene. Later boxes overwrite earlier ones.
    const int r0 = static_cast<int>(next() * (m - 12)), c0 = static_cast<int>(next() * (m - 12));
    const int h = 4 + static_cast<int>(next() * 8), w = 4 + static_cast<int>(next() * 8);
    const double v = next();
    for (int c = c0; c < c0 + w; ++c)
      for (int r = r0; r < r0 + h; ++r) scene[r + static_cast<std::size_t>(m) * c] = v;
  }
  std::vector<double> out;
  for (int ch = 0; ch < channels; ++ch)
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) {
        double sum = 0.0;
        // The mean of K pixels down the diagonal of a column-major scene; the furthest index is n
        // - 1 + 4 = m - 1.
        for (int t = 0; t < K; ++t) sum += scene[(r + t) + static_cast<std::size_t>(m) * (c + t)] / K;
        // Channels are scaled by 1.0, 1.2 and 1.4, so a mixed-up channel would show; the noise
        // stays within 0.0025 either way. Pushing in this loop order lays the image out by column,
        // then by channel.
        out.push_back((1.0 + 0.2 * ch) * sum + 0.005 * (next() - 0.5));
      }
  return out;
}

// Arguments are positional: the stage name is at index 0, the image at 1 and the kernel size 7 at
// 2, which the refusal test overwrites by index. Adding an argument before those would shift that
// test.
Call estimateCall(bool verbose) {
  Call c;
  c.add(text("estimate")).add(doubleMatrix(96, 96, blurredScene(96))).num(7);
  c.none().num(8).num(2).num(4).none().num(512).num(3).add(logicalScalar(verbose)).none().none();
  return c;
}

// The kernel is a 3 x 3 box whose weights sum to 1. Index 4 is left as none() here, and the
// refusal test puts -1 there to provoke the lambda error.
Call deblurCall(const std::vector<std::size_t>& dims, const std::vector<double>& image, bool verbose) {
  Call c;
  c.add(text("deblur")).add(doubleArray(dims, image));
  c.add(doubleMatrix(3, 3, std::vector<double>(9, 1.0 / 9)));
  c.num(0.01).none().num(0.8).num(10).add(logicalScalar(true)).add(logicalScalar(verbose));
  return c;
}

// getline gives no extra empty entry after a final newline, so three printed lines give exactly
// three entries.
std::vector<std::string> linesOf(const std::string& printed) {
  std::vector<std::string> lines;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(PhotographEntry, AnEstimateHandsBackAKernelAndItsInfoAndPrintsFromTheHostThread) {
  const CallResult r = estimateCall(true).run(2);
  ASSERT_TRUE(r.ok()) << r.errorId << ": " << r.errorText;
  // The host counts calls made from a thread other than the one that began the call, so zero means
  // the progress was printed from the host's thread.
  EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  EXPECT_EQ(r.leftoverAllocations, 0u);
  const mxArray* kernel = r.outputs[0].get();
  ASSERT_EQ(dimensions(kernel), (std::vector<std::size_t>{7, 7}));
  const std::vector<double> k = values(kernel);
  EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-9);
  EXPECT_GE(*std::min_element(k.begin(), k.end()), 0.0);

  const mxArray* found = r.outputs[1].get();
  ASSERT_TRUE(found != nullptr && mxIsStruct(found));
  const std::string verdict = textOf(field(found, "verdict"));
  EXPECT_FALSE(verdict.empty());
  // Both sides are booleans: a warning id must be absent when the verdict is "good" and present
  // for any other verdict.
  EXPECT_EQ(textOf(field(found, "warningId")).empty(), verdict == "good");
  const double confidence = values(field(found, "confidence"))[0];
  EXPECT_TRUE(confidence >= 0.0 && confidence <= 1.0) << confidence;
  EXPECT_TRUE(mxIsStruct(field(found, "seconds")));
  EXPECT_TRUE(field(field(found, "diagnostics"), "spread") != nullptr);
  EXPECT_EQ(dimensions(field(found, "starts"))[0], 7u);

  // The stages in order, each on its line, the retrieval's own among them.
  const std::vector<std::string> lines = linesOf(r.printed);
  // Index of the first line that begins with the given text, or -1. rfind with position 0 can
  // match only at the start of the line.
  auto at = [&](const std::string& start) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(start, 0) == 0) return static_cast<long>(i);
    return -1L;
  };
  const long spectrum = at("estimateKernel: spectrum"), retrieval = at("estimateKernel: Kelvane"),
             refinement = at("estimateKernel: refinement");
  // Requiring the first index to be at least 0 and the rest to increase also rules out -1 for the
  // later two.
  EXPECT_TRUE(spectrum >= 0 && spectrum < retrieval && retrieval < refinement) << r.printed;
  EXPECT_FALSE(r.flushedAt.empty());

  // Quiet, the same call prints nothing and gives the same kernel.
  const CallResult quiet = estimateCall(false).run(1);
  ASSERT_TRUE(quiet.ok()) << quiet.errorText;
  EXPECT_EQ(quiet.printed, "");
  // Exact equality on purpose: neither the verbose flag nor the number of outputs may change a
  // single bit of the kernel.
  EXPECT_EQ(values(quiet.outputs[0].get()), k);
}

TEST(PhotographEntry, DeblurringAColourImageIsDeblurringEachChannelAndReportsEach) {
  const int n = 48;
  const std::vector<double> image = blurredScene(n, 3);
  const CallResult r = deblurCall({48, 48, 3}, image, true).run(1);
  ASSERT_TRUE(r.ok()) << r.errorId << ": " << r.errorText;
  EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  ASSERT_EQ(dimensions(r.outputs[0].get()), (std::vector<std::size_t>{48, 48, 3}));
  const std::vector<double> sharp = values(r.outputs[0].get());

  std::vector<std::string> lines = linesOf(r.printed);
  ASSERT_EQ(lines.size(), 3u) << r.printed;
  // The channel lines may arrive in any order; sorting puts them in channel order, since the
  // numbers are single digits.
  std::sort(lines.begin(), lines.end());
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_EQ(lines[ch].rfind("deblurImage: channel " + std::to_string(ch + 1) + " of 3 (48 x 48, kernel 3 x 3", 0),
              0u)
        << lines[ch];

  // Channels lie one after another, so channel ch starts at ch * 2304 for a 48 x 48 image.
  const std::size_t plane = static_cast<std::size_t>(n) * n;
  for (int ch = 0; ch < 3; ++ch) {
    const std::vector<double> one(image.begin() + ch * plane, image.begin() + (ch + 1) * plane);
    const CallResult single = deblurCall({48, 48}, one, false).run(1);
    ASSERT_TRUE(single.ok()) << single.errorText;
    EXPECT_EQ(single.printed, "");
    const std::vector<double> alone = values(single.outputs[0].get());
    for (std::size_t i = 0; i < plane; ++i) ASSERT_NEAR(alone[i], sharp[ch * plane + i], 1e-12) << ch << " " << i;
  }
}

TEST(PhotographEntry, RefusalsAndInterruptsLeaveNothingBehindAndTheNextCallRuns) {
  struct Case {
    const char* what;
    Call call;
    const char* id;
  };
  std::vector<Case> cases;
  // These are refused on their inputs: a number where the stage name belongs, a name that is no
  // stage, and an estimate that stops after three arguments.
  Call noStage, unknownStage, few;
  noStage.num(1);
  unknownStage.add(text("sharpen"));
  few.add(text("estimate")).add(doubleMatrix(96, 96, blurredScene(96))).num(7);
  Call badSize = estimateCall(false), badLambda = deblurCall({48, 48}, blurredScene(48), false);
  badSize.arrays[2] = scalar(2);
  badLambda.arrays[4] = scalar(-1);
  cases.push_back({"no stage", std::move(noStage), "estimateKernel:inputs"});
  cases.push_back({"unknown stage", std::move(unknownStage), "estimateKernel:inputs"});
  cases.push_back({"estimate, too few arguments", std::move(few), "estimateKernel:inputs"});
  cases.push_back({"kernelSize 2", std::move(badSize), "estimateKernel:kernelSize"});
  cases.push_back({"negative lambda", std::move(badLambda), "deblurImage:lambda"});
  for (const Case& c : cases) {
    // Counted after the inputs exist and compared while r is still alive, so a refused call must
    // neither leak an array nor hand one back.
    const std::size_t live = mexhost::liveArrays();
    const CallResult r = c.call.run(2);
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(r.errorId, c.id) << c.what << ": " << r.errorText;
    EXPECT_EQ(r.leftoverAllocations, 0u) << c.what;
    EXPECT_EQ(mexhost::liveArrays(), live) << c.what;
  }

  // An interrupt at the first poll (20 ms in), while the core runs on the
  // workers: calls that take longer than that.
  const std::size_t live = mexhost::liveArrays();
  // Arming holds for the next call alone, because beginCall takes the value and clears it. It is
  // therefore armed again before the deblur, and the last call below runs without an interrupt.
  mexhost::interruptAfterPolls(1);
  CallResult r = estimateCall(true).run(2);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.errorId, "estimateKernel:interrupted");
  EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  EXPECT_EQ(mexhost::liveArrays(), live);
  mexhost::interruptAfterPolls(1);
  r = deblurCall({512, 512, 3}, blurredScene(512, 3), true).run(1);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.errorId, "deblurImage:interrupted");
  EXPECT_EQ(mexhost::liveArrays(), live);

  // The same loaded module must still work after the refusals and both interrupts.
  r = estimateCall(false).run(1);
  EXPECT_TRUE(r.ok()) << r.errorText;
}
