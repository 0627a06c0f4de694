// The Kelvane entry point through the standalone host: messages and the order
// in which they fire, option parsing, output shapes and the refusals of calls
// that could not run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <tbb/info.h>

#include "RetrievalOptions.h"
#include "RetrievalRequest.h"
#include "mexhost.h"
#include "testHost.h"

using namespace kelvane;

using namespace testhost;

namespace {

// The tests compare these texts with the module's errorText in full, so a changed word in a
// message of the entry has to be changed here too. msgOptions also serves the test of the plain
// request near the end.
const std::string msgInputs =
    "four inputs required: powerSpectrum, kernelSize, numTries, numIterations";
const std::string msgOutputs = "maximum two outputs: lastKernels, medianKernels";
const std::string msgTooFewOutputs = "two outputs required: lastKernels, medianKernels";
const std::string msgOptions =
    "Supported options: [betaER,betaHIO,alphaRA1,alphaRA2,numIterationsHIO,numIterationsER,"
    "numRecentKernels,noiseThreshold,initialGuess,supportMask,givenPhases,mode,seed,numThreads,"
    "verbose]";
const std::string msgModes = "Supported modes: [er,hio,hio-er,hpr,raar]";
const std::string msgGuess = "dimensions of the initial guess and the power spectrum should match";
const std::string msgMask = "dimensions of the support mask and the power spectrum should match";
const std::string msgPhases = "dimensions of the given phases and the power spectrum should match";

// Stands both for values that must be refused and for entries of phase tables. NaN is unequal to
// itself, so tests whose data may hold it compare bits instead of using ==.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The static is built on the first call, not at program start, and then shared by the tests of
// this program. State that one call leaves in the module is therefore seen by later calls.
Module& kelvane() {
  static Module module(KELVANE_MODULE_PATH);
  return module;
}

// Arguments takes Call as its parameter, so a chain such as str(...).num(...) still yields a Call
// on which run can be used. Two results is the count the entry accepts: fewer and more each have
// their own message below.
struct Call : Arguments<Call> {
  CallResult run(int nlhs = 2) const { return kelvane().call(nlhs, inputs()); }
};

std::vector<double> constant(std::size_t n, double v) { return std::vector<double>(n, v); }

// powerSpectrum N x N of ones, K, numTries, numIterations.
Call basic(std::size_t N = 32, double K = 5, double tries = 0, double iterations = 200) {
  // The defaults form a call that is accepted and makes no try. A test that adds one bad argument
  // therefore gets its refusal from that argument alone, and quickly.
  Call c;
  c.add(doubleMatrix(N, N, constant(N * N, 1.0))).num(K).num(tries).num(iterations);
  return c;
}

}  // namespace

// Each call holds one fault or more, and the full text shows which check came first. Where two
// faults are present, the case pins their order, so moving a check in the entry can fail here even
// if every check still exists.
TEST(KelvaneEntry, MessagesFireInOrder) {
  struct Case {
    const char* what;
    Call call;
    int nlhs;
    std::string message;
  };
  std::vector<Case> cases;
  // The call is taken by value and moved on, so its arrays pass into the list without being
  // copied. The cases write std::move around a chain because the chain ends in a reference to a
  // temporary, which lives only until the end of that statement.
  auto add = [&](const char* what, Call c, int nlhs, const std::string& m) {
    cases.push_back({what, std::move(c), nlhs, m});
  };
  {
    // Two faults at once: three inputs where four are needed, and one output where two are needed.
    // The input count has to be reported.
    Call c;
    c.add(doubleMatrix(4, 4)).num(1).num(1);
    add("three inputs, one output: only the input count is reported", std::move(c), 1, msgInputs);
  }
  add("no inputs", Call(), 2, msgInputs);
  add("one output", basic(), 1, msgTooFewOutputs);
  add("no output", basic(), 0, msgTooFewOutputs);
  add("three outputs", basic(), 3, msgOutputs);
  add("unknown option", std::move(basic().str("betaXY").num(1)), 2, msgOptions);
  // The name has 4 + 70 = 74 characters. Cut at 63 it is still "mode" followed by 59 spaces, which
  // must not pass for "mode", so neither the cut nor the trailing blanks may turn it into a known
  // name.
  add("name cut at 63 characters matches nothing",
      std::move(basic().str("mode" + std::string(70, ' ')).str("er")), 2, msgOptions);
  // From here each of the three arrays is wrong in one dimension at a time against a 32 x 32
  // spectrum. A check that compared only rows, or only columns, would let one case of each pair
  // through.
  add("initial guess rows", std::move(basic().str("initialGuess").add(doubleMatrix(31, 32))), 2,
      msgGuess);
  add("initial guess columns", std::move(basic().str("initialGuess").add(doubleMatrix(32, 31))), 2,
      msgGuess);
  add("support mask rows", std::move(basic().str("supportMask").add(logicalMatrix(16, 32))), 2,
      msgMask);
  add("support mask columns", std::move(basic().str("supportMask").add(logicalMatrix(32, 33))), 2,
      msgMask);
  add("given phases rows", std::move(basic().str("givenPhases").add(doubleMatrix(33, 32))), 2,
      msgPhases);
  add("given phases columns", std::move(basic().str("givenPhases").add(doubleMatrix(32, 1))), 2,
      msgPhases);
  add("unknown mode", std::move(basic().str("mode").str("gs")), 2, msgModes);
  add("mode that is not text", std::move(basic().str("mode").num(2)), 2, msgModes);
  // This case and the next hold the same two faults in opposite order. The first faulty pair
  // decides the message, so names and modes have to be checked in one pass over the pairs, not in
  // one pass each.
  add("pairs fire in order: bad mode first",
      std::move(basic().str("mode").str("x").str("bogus").num(1)), 2, msgModes);
  add("pairs fire in order: unknown name first",
      std::move(basic().str("bogus").num(1).str("mode").str("x")), 2, msgOptions);
  // numTries -1 and 50 iterations are each refused on their own, yet the unknown name must win.
  // The option pairs are thus read before the four inputs are judged by value.
  add("option errors come before the refusals of values",
      std::move(basic(32, 5, -1, 50).str("bogus").num(1)), 2, msgOptions);
  for (Case& c : cases) {
    CallResult r = c.call.run(c.nlhs);
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(r.errorText, c.message) << c.what;
    EXPECT_TRUE(r.outputs.empty()) << c.what;
    // A refusal must also give back whatever the entry had allocated in the host before it found
    // the fault.
    EXPECT_EQ(r.leftoverAllocations, 0u) << c.what;
  }
}

// Many of these calls ask for 0 tries and are refused all the same: the values are judged before
// the number of tries matters. Messages are matched in part, because some name the argument in
// front of the shared wording.
TEST(KelvaneEntry, RefusesValuesWithWhichNoTryCouldRun) {
  struct Case {
    const char* what;
    Call call;
    const char* message;
  };
  const char* notInteger = "must be a finite number within the 32-bit integer range";
  std::vector<Case> cases;
  auto add = [&](const char* what, Call c, const char* m) { cases.push_back({what, std::move(c), m}); };
  // The default number of recent kernels is the iterations less 100, so 100 iterations give 100 -
  // 100 = 0 slots, while 101 would give one.
  add("100 iterations leave no ring slot", basic(32, 5, 1, 100),
      "numIterations must exceed 100 and numRecentKernels must be at least 1");
  add("numRecentKernels 0", std::move(basic().str("numRecentKernels").num(0)),
      "numIterations must exceed 100 and numRecentKernels must be at least 1");
  // No mode is passed, so the default hio-er applies, and its period would be 0 + 0 iterations
  // long.
  add("hio-er with an empty period",
      std::move(basic().str("numIterationsHIO").num(0).str("numIterationsER").num(0)),
      "numIterationsHIO + numIterationsER must not be 0 in mode hio-er");
  // The window is 15 + 2 = 17 wide and still refused at N 18, whereas N 19 is accepted further
  // down. Being narrower than the spectrum is not enough, so this pair of sizes pins the exact
  // limit.
  add("K 15 does not fit N 18", basic(18, 15),
      "the kernel window (kernelSize + 2) does not fit inside the power spectrum");
  add("K larger than N", basic(8, 20),
      "the kernel window (kernelSize + 2) does not fit inside the power spectrum");
  add("numTries -1", basic(32, 5, -1), "numTries must not be negative");
  add("kernelSize 0", basic(32, 0), "kernelSize must be at least 1");
  // The fraction is dropped before the lower limit is tested: 0.9 becomes 0 and is refused, while
  // 5.7 becomes 5 and runs in the shape test.
  add("kernelSize 0.9 truncates to 0", basic(32, 0.9), "kernelSize must be at least 1");
  add("kernelSize NaN", basic(32, notANumber), notInteger);
  add("numTries Inf", basic(32, 5, infinity), notInteger);
  // 3e9 is finite but above 2147483647, the largest 32-bit integer, so it has to be caught before
  // the conversion: converting such a double to int is undefined in C++.
  add("numIterations 3e9", basic(32, 5, 0, 3e9), notInteger);
  add("numIterationsER -Inf", std::move(basic().str("numIterationsER").num(-infinity)), notInteger);
  add("numRecentKernels NaN", std::move(basic().str("numRecentKernels").num(notANumber)), notInteger);
  {
    Call c;
    c.add(doubleMatrix(8, 8)).str("abc").num(1).num(200);
    add("kernelSize as text", std::move(c), notInteger);
  }
  {
    // An empty array has no first element to read, so it must be refused before its value is
    // fetched.
    Call c;
    c.add(doubleMatrix(8, 8)).add(doubleMatrix(0, 0)).num(1).num(200);
    add("kernelSize empty", std::move(c), notInteger);
  }
  add("betaER as text", std::move(basic().str("betaER").str("0.5")), "betaER must be a number");
  add("noiseThreshold empty", std::move(basic().str("noiseThreshold").add(doubleMatrix(0, 0))),
      "noiseThreshold must be a number");
  // 8 x 9 misses a square by one column, and 1 x 8 is a plain vector. Both are real doubles, so
  // only the shape can refuse them.
  for (auto [rows, cols] : {std::pair<int, int>{8, 9}, {1, 8}}) {
    Call c;
    c.add(doubleMatrix(rows, cols)).num(1).num(0).num(200);
    add("non-square spectrum", std::move(c), "powerSpectrum must be a square matrix");
  }
  // These are 8 x 8, so the shape is right and the class alone must refuse them. Reading the
  // samples of a single or logical array as doubles would run past its end, as its elements are
  // smaller.
  for (mxClassID id : {mxSINGLE_CLASS, mxINT32_CLASS, mxLOGICAL_CLASS}) {
    Call c;
    c.add(numericMatrix(8, 8, id)).num(1).num(0).num(200);
    add("spectrum of another class", std::move(c), "powerSpectrum must be a real, full double matrix");
  }
  {
    Call c;
    c.add(numericMatrix(8, 8, mxDOUBLE_CLASS, mxCOMPLEX)).num(1).num(0).num(200);
    add("complex spectrum", std::move(c), "powerSpectrum must be a real, full double matrix");
  }
  {
    Call c;
    c.add(sparseMatrix(8, 8)).num(1).num(0).num(200);
    add("sparse spectrum", std::move(c), "powerSpectrum must be a real, full double matrix");
  }
  {
    // Four characters are not a square matrix either, so this case also shows that the class is
    // judged before the shape.
    Call c;
    c.str("abcd").num(1).num(0).num(200);
    add("text spectrum", std::move(c), "powerSpectrum must be a real, full double matrix");
  }
  // The three option arrays from here on have the matching size of 32 x 32. The dimension messages
  // therefore stay silent and the refusal comes from the class or storage.
  add("single initial guess",
      std::move(basic().str("initialGuess").add(numericMatrix(32, 32, mxSINGLE_CLASS))),
      "initialGuess must be a real, full double matrix");
  add("sparse given phases", std::move(basic().str("givenPhases").add(sparseMatrix(32, 32))),
      "givenPhases must be a real, full double matrix");
  add("double support mask", std::move(basic().str("supportMask").add(doubleMatrix(32, 32))),
      "supportMask must be a full logical matrix");
  for (Case& c : cases) {
    CallResult r = c.call.run();
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_NE(r.errorText.find(c.message), std::string::npos) << c.what << ": " << r.errorText;
    EXPECT_FALSE(r.errorId.empty()) << c.what;
    EXPECT_TRUE(r.outputs.empty()) << c.what;
    EXPECT_EQ(r.leftoverAllocations, 0u) << c.what;
  }
}

// The call makes 0 tries, so it tests how the options are read and not what they do. Their effect
// is the subject of EveryOptionReachesItsOwnField.
TEST(KelvaneEntry, AcceptsEveryOptionWithoutRegardToCase) {
  const std::size_t N = 19;
  Call c = basic(N, 15, 0, 101);  // K 15 fits N 19 exactly; 101 iterations leave one ring slot
  c.str("BETAer").num(0.9).str("betahio").num(0.8).str("AlphaRA1").num(1).str("alphara2").num(0.9);
  c.str("numiterationshio").num(10).str("NUMITERATIONSER").num(5).str("numRecentKernels").num(1);
  c.str("NoiseThreshold").num(0.01).str("initialguess").add(doubleMatrix(N, N));
  c.str("SUPPORTMASK").add(logicalMatrix(N, N)).str("givenphases").add(doubleMatrix(N, N));
  // The value is matched without regard to case as well, not only the name.
  c.str("MODE").str("RAAR");
  // 4294967295 is 2^32 - 1, the largest seed the entry takes. One more is refused in a later test.
  c.str("Seed").num(4294967295.0).str("NUMTHREADS").num(3).str("verbose").add(logicalScalar(false));
  c.str("mode");  // a trailing name without a value is ignored
  CallResult r = c.run();
  ASSERT_TRUE(r.ok()) << r.errorText;
  ASSERT_EQ(r.outputs.size(), 2u);
  for (const Array& out : r.outputs) {
    // Each side is 15 + 2 = 17, and the third dimension is the number of tries. With 0 tries the
    // results are still made, as empty arrays of that shape.
    EXPECT_EQ(dimensions(out.get()), (std::vector<std::size_t>{17, 17, 0}));
    EXPECT_TRUE(mxIsDouble(out.get()));
    EXPECT_FALSE(mxIsComplex(out.get()));
  }
  EXPECT_EQ(r.leftoverAllocations, 0u);
  EXPECT_TRUE(r.printed.empty());
}

// The four cases cover no try, one try and several, a fractional kernelSize, and two sizes that
// fit their spectrum with no room to spare.
TEST(KelvaneEntry, OutputsHaveTheirFinalShape) {
  struct Case {
    std::size_t N;
    double K, tries;
  };
  for (Case c : {Case{32, 5, 0}, Case{32, 5.7, 1}, Case{19, 15, 3}, Case{20, 16, 2}}) {
    CallResult r = basic(c.N, c.K, c.tries, 101).run();
    ASSERT_TRUE(r.ok()) << r.errorText;
    // The same truncation as in the entry: 5.7 gives 5, hence a window of 7.
    const std::size_t W = static_cast<std::size_t>(c.K) + 2;
    std::vector<std::size_t> dims = {W, W};
    // MATLAB arrays carry no trailing dimension of 1, so one try gives W x W and not W x W x 1. A
    // trailing 0 is kept.
    if (c.tries != 1) dims.push_back(static_cast<std::size_t>(c.tries));
    for (const Array& out : r.outputs) EXPECT_EQ(dimensions(out.get()), dims);
    // The host's functions belong to the calling thread, so threads that run the tries must not
    // call them.
    EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  }
}

// The option is given twice with different tables, one with a single NaN and one with nothing
// else. The count of leftover allocations shows that what was made for the first pair does not
// outlive the call.
TEST(KelvaneEntry, RepeatedGivenPhasesReleaseTheEarlierTables) {
  Call c = basic(19, 15, 1, 101);
  std::vector<double> phases(19 * 19, 0.5);
  phases[3] = notANumber;
  c.str("givenPhases").add(doubleMatrix(19, 19, phases));
  c.str("givenPhases").add(doubleMatrix(19, 19, constant(19 * 19, notANumber)));
  CallResult r = c.run();
  ASSERT_TRUE(r.ok()) << r.errorText;
  EXPECT_EQ(r.leftoverAllocations, 0u);
}

// A mode decides two things, the update rule and whether median kernels are made: er and hio make
// them, hpr and raar do not. Each case crosses that border between its two modes, so a setting
// left over from the first one changes the median sum.
TEST(KelvaneEntry, TheLastModeGovernsTheMedianKernelsToo) {
  struct Case {
    const char* first;
    const char* last;
    bool medianMade;
  };
  for (Case m : {Case{"hpr", "er", true}, Case{"er", "raar", false}, Case{"raar", "hio", true}}) {
    Call c = basic(19, 5, 2, 101);
    c.str("mode").str(m.first).str("mode").str(m.last);
    CallResult r = c.run();
    ASSERT_TRUE(r.ok()) << r.errorText;
    double lastSum = 0, medianSum = 0;
    // Absolute values keep positive and negative entries from cancelling out, as the only question
    // here is whether anything was written.
    for (double v : values(r.outputs[0].get())) lastSum += std::fabs(v);
    for (double v : values(r.outputs[1].get())) medianSum += v;
    EXPECT_GT(lastSum, 0.0) << m.first << " then " << m.last;
    // Two tries add up to 2.0 when each median kernel sums to 1. In raar the second result must
    // add up to 0 instead.
    EXPECT_NEAR(medianSum, m.medianMade ? 2.0 : 0.0, 1e-12) << m.first << " then " << m.last;
  }
}

TEST(KelvaneEntry, CallerArraysAreLeftUnchanged) {
  // The samples all differ, so a value that is overwritten, scaled or moved to another place shows
  // in the comparison after the call.
  std::vector<double> spectrum(19 * 19);
  for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = 1.0 + 0.01 * static_cast<double>(i);
  std::vector<double> guess(19 * 19, 0.25);
  Call c;
  c.add(doubleMatrix(19, 19, spectrum)).num(5).num(2).num(120);
  c.str("initialGuess").add(doubleMatrix(19, 19, guess));
  CallResult r = c.run();
  ASSERT_TRUE(r.ok()) << r.errorText;
  EXPECT_EQ(values(c.arrays[0].get()), spectrum);
  // The inputs take places 0 to 3 and the option's name place 4, so the guess is array 5.
  EXPECT_EQ(values(c.arrays[5].get()), guess);
}

TEST(KelvaneEntry, RecentKernelsDefault) {
  struct Case {
    int iterations, recent;
  };
  // The default is the iterations less 100, limited to 250: 349 gives 249, and 350 as well as 1000
  // give 250. At the lowest int the subtraction would overflow, which is undefined for signed
  // numbers, so the result must stay at that limit.
  for (Case c : {Case{350, 250}, Case{1000, 250}, Case{349, 249}, Case{101, 1}, Case{100, 0},
                 Case{0, -100}, Case{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()}})
    EXPECT_EQ(defaultRecentKernels(c.iterations), c.recent) << c.iterations;
  // Through the entry: 101 iterations run with one slot, 100 are refused.
  EXPECT_TRUE(basic(19, 5, 0, 101).run().ok());
  EXPECT_TRUE(basic(19, 5, 0, 100).run().failed);
}

// These inputs could be read as something else without any error, for instance by taking the first
// of several elements. The identifier is compared in full, the message only in part.
TEST(KelvaneEntry, RefusesWhatWouldBeMisread) {
  struct Case {
    const char* what;
    Call call;
    const char* identifier;
    const char* message;  // a part of the message
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, Call c, const char* id, const char* m) {
    cases.push_back({what, std::move(c), id, m});
  };
  // One bad sample sits inside the array at index 77, so a check of the first element alone would
  // miss it. The value -1e-300 shows that there is no tolerance below zero.
  for (double bad : {notANumber, infinity, -infinity, -1e-300}) {
    std::vector<double> spectrum = constant(32 * 32, 1.0);
    spectrum[77] = bad;
    Call c;
    c.add(doubleMatrix(32, 32, spectrum)).num(5).num(1).num(200);
    add("spectrum value", std::move(c), "Kelvane:powerSpectrumValues", "max(P, 0)");
  }
  // Arguments are counted from 1 and the four inputs come first, so names stand at places 5, 7, 9
  // and so on. Here 0.5 takes place 5, which pushes "mode" into the place of a value.
  add("a number where a name must stand", std::move(basic().num(0.5).str("mode").str("hpr")),
      "Kelvane:optionName", "argument 5 must be an option name");
  add("a logical where a name must stand",
      std::move(basic().str("mode").str("er").add(logicalScalar(true)).num(1)),
      "Kelvane:optionName", "argument 7 must be an option name");
  {
    // Reading only the first element would quietly run with 5 and drop the 99.
    Call c;
    c.add(doubleMatrix(32, 32, constant(32 * 32, 1.0))).add(doubleMatrix(1, 2, {5, 99})).num(1).num(200);
    add("kernelSize [5 99]", std::move(c), "Kelvane:notScalar",
        "kernelSize must be a single number, not an array of 2 elements");
  }
  {
    Call c;
    c.add(doubleMatrix(32, 32, constant(32 * 32, 1.0))).num(5).add(doubleMatrix(3, 1)).num(200);
    add("numTries of three", std::move(c), "Kelvane:notScalar", "numTries must be a single number");
  }
  {
    Call c;
    c.add(doubleMatrix(32, 32, constant(32 * 32, 1.0))).num(5).num(1).add(doubleMatrix(2, 2));
    add("numIterations of four", std::move(c), "Kelvane:notScalar", "numIterations must be a single");
  }
  {
    // This is a single element, so the identifier is that of the argument and not notScalar, which
    // is kept for a wrong number of elements.
    Call c;
    c.add(doubleMatrix(32, 32, constant(32 * 32, 1.0))).add(numericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX));
    c.num(1).num(200);
    add("complex kernelSize", std::move(c), "Kelvane:kernelSize",
        "kernelSize must be a finite number within the 32-bit integer range");
  }
  add("complex betaER", std::move(basic().str("betaER").add(numericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX))),
      "Kelvane:betaER", "betaER must be a number");
  add("betaHIO of two", std::move(basic().str("betaHIO").add(doubleMatrix(1, 2))), "Kelvane:notScalar",
      "betaHIO must be a single number");
  add("numIterationsER of two", std::move(basic().str("numIterationsER").add(doubleMatrix(2, 1))),
      "Kelvane:notScalar", "numIterationsER must be a single number");
  // The range ends are tested just outside, at -1 and 2^32. The text "7" is refused too, rather
  // than read as a digit or as its character code.
  add("seed negative", std::move(basic().str("seed").num(-1)), "Kelvane:seed",
      "seed must be a whole number from 0 to 4294967295");
  add("seed 2^32", std::move(basic().str("seed").num(4294967296.0)), "Kelvane:seed", "seed must be");
  add("seed fractional", std::move(basic().str("seed").num(2.5)), "Kelvane:seed", "seed must be");
  add("seed NaN", std::move(basic().str("seed").num(notANumber)), "Kelvane:seed", "seed must be");
  add("seed text", std::move(basic().str("seed").str("7")), "Kelvane:seed", "seed must be");
  add("numThreads 0", std::move(basic().str("numThreads").num(0)), "Kelvane:numThreads",
      "numThreads must be a whole number of 1 or more");
  add("numThreads 1.5", std::move(basic().str("numThreads").num(1.5)), "Kelvane:numThreads",
      "numThreads must be");
  add("numThreads Inf", std::move(basic().str("numThreads").num(infinity)), "Kelvane:numThreads",
      "numThreads must be");
  // NaN is neither true nor false and has to be refused, though ordinary numbers are taken: later
  // tests pass 1.
  add("verbose NaN", std::move(basic().str("verbose").num(notANumber)), "Kelvane:verbose",
      "verbose must be true or false");
  add("verbose text", std::move(basic().str("verbose").str("yes")), "Kelvane:verbose",
      "verbose must be true or false");
  for (Case& c : cases) {
    CallResult r = c.call.run();
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(r.errorId, c.identifier) << c.what;
    EXPECT_NE(r.errorText.find(c.message), std::string::npos) << c.what << ": " << r.errorText;
    EXPECT_TRUE(r.outputs.empty()) << c.what;
    EXPECT_EQ(r.leftoverAllocations, 0u) << c.what;
  }
}

namespace {

// The power spectrum of a small 5 x 5 kernel at N = 24 (a direct DFT), so
// that tries from different seeds differ and give finite kernels.
Call seededCall(double tries, double iterations) {
  const int N = 24;
  std::vector<double> spectrum(N * N);
  for (int u = 0; u < N; ++u)
    for (int v = 0; v < N; ++v) {
      double re = 0, im = 0;
      for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
          // The weights run from 1 to 5 and follow no symmetry: a = 1, b = 2 gives 13 % 5 = 3,
          // hence 4.
          const double k = 1.0 + ((a * 7 + b * 3) % 5);
          const double angle = -2.0 * 3.141592653589793 * (u * a + v * b) / N;
          re += k * std::cos(angle);
          im += k * std::sin(angle);
        }
      // The host stores matrices by column, so u is the row and v the column. A sum of squares
      // cannot be negative, which the entry demands of every sample.
      spectrum[static_cast<std::size_t>(u + v * N)] = re * re + im * im;
    }
  Call c;
  c.add(doubleMatrix(24, 24, spectrum)).num(5).num(tries).num(iterations);
  return c;
}

}  // namespace

// For the threads not to matter, the random numbers of a try must depend on the seed and the try,
// not on which thread runs it or when. Results are compared exactly, so even a changed order of
// summation would fail.
TEST(KelvaneEntry, ASeedRepeatsTheCallWhateverTheThreads) {
  CallResult first = std::move(seededCall(6, 130).str("seed").num(12345)).run();
  CallResult oneThread =
      std::move(seededCall(6, 130).str("seed").num(12345).str("numThreads").num(1)).run();
  // The neighbouring seed shows that the number is really used: equal results alone would also
  // come from a seed that is ignored.
  CallResult other = std::move(seededCall(6, 130).str("seed").num(12346)).run();
  ASSERT_TRUE(first.ok() && oneThread.ok() && other.ok());
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(values(first.outputs[k].get()), values(oneThread.outputs[k].get())) << k;
    EXPECT_NE(values(first.outputs[k].get()), values(other.outputs[k].get())) << k;
  }
}

TEST(KelvaneEntry, CallsWithoutASeedNeverRepeatEachOther) {
  // Calls in quick succession (the same second) must not share their tries.
  std::vector<std::vector<double>> seen;
  for (int call = 0; call < 4; ++call) {
    CallResult r = seededCall(2, 110).run();
    ASSERT_TRUE(r.ok()) << r.errorText;
    const std::vector<double> last = values(r.outputs[0].get());
    // Each call is compared with all earlier ones, six pairs for four calls, not just with the one
    // before it.
    for (const std::vector<double>& earlier : seen) EXPECT_NE(earlier, last) << call;
    seen.push_back(last);
  }
}

// The generator is seeded twice alike, with the call only in the second round. A rand or srand
// made by the module in between would shift the next number away from the expected one.
TEST(KelvaneEntry, LeavesTheHostsRandomGeneratorAlone) {
  std::srand(4242);
  const int expected = std::rand();
  std::srand(4242);
  ASSERT_TRUE(basic(19, 5, 2, 101).run().ok());
  EXPECT_EQ(std::rand(), expected);
}

TEST(KelvaneEntry, AnInterruptEndsTheCallAndTheModuleServesTheNext) {
  // Long enough to be running at the first poll (20 ms): 8 tries of 20000 iterations.
  mexhost::interruptAfterPolls(1);
  // The interrupt is armed before the call and takes effect at a poll while the tries run. The
  // call must then end as a refusal does: an identifier, no outputs and nothing left allocated.
  CallResult r = seededCall(8, 20000).run();
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.errorId, "Kelvane:interrupted");
  EXPECT_EQ(r.errorText, "interrupted");
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(r.leftoverAllocations, 0u);
  EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  EXPECT_GE(r.interruptPolls, 1u);

  // The interrupt is not disarmed here, so a stop flag that stayed set in the module would end
  // this call as well.
  CallResult next = seededCall(2, 110).run();
  ASSERT_TRUE(next.ok()) << next.errorText;
  EXPECT_EQ(dimensions(next.outputs[0].get()), (std::vector<std::size_t>{7, 7, 2}));
}

namespace {

// Each newline ends a line, and a last piece without one is kept. "a\nb\n" gives two lines and no
// empty third, while an empty line in the middle does count.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start));
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

// compare cuts the range at the end of the text, so a text shorter than the prefix gives false and
// needs no length check.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length is tested first because the subtraction is unsigned: a text shorter than the suffix
  // would give a huge position, at which compare throws.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

TEST(KelvaneEntry, AShortVerboseCallPrintsItsFirstAndLastLine) {
  CallResult r = std::move(seededCall(2, 110).str("verbose").add(logicalScalar(true)).str("seed").num(9))
                     .run();
  ASSERT_TRUE(r.ok()) << r.errorText;
  const std::vector<std::string> printed = lines(r.printed);
  // The call is over before a first progress line is due, so only the opening and the closing line
  // remain.
  ASSERT_EQ(printed.size(), 2u) << r.printed;
  // Two tries run on two threads, or on the one core there is.
  const std::string threads = tbb::info::default_concurrency() == 1 ? "1 thread" : "2 threads";
  EXPECT_EQ(printed[0], "Kelvane: N = 24, K = 5, 2 tries of 110 iterations, mode hio-er, " +
                            threads + ", seed 9");
  EXPECT_TRUE(startsWith(printed[1], "Kelvane: done in ")) << printed[1];
  EXPECT_TRUE(endsWith(printed[1], " ms per iteration of a try on " + threads)) << printed[1];
  // Each line is flushed as it is printed.
  ASSERT_EQ(r.flushedAt.size(), 2u);
  // flushedAt holds the length of the printed text at each flush. The first must equal line one
  // and its newline, which proves that the line was out before the tries had ended.
  EXPECT_EQ(r.flushedAt[0], printed[0].size() + 1);
  EXPECT_EQ(r.flushedAt[1], r.printed.size());
}

TEST(KelvaneEntry, ALongVerboseCallReportsAboutOnceASecond) {
  // One try on one thread for about two and a half seconds (longer on a
  // loaded machine): at N = 24 an iteration takes about 3 us.
  CallResult r = std::move(seededCall(1, 800000).str("verbose").num(1).str("mode").str("er")).run();
  ASSERT_TRUE(r.ok()) << r.errorText;
  const std::vector<std::string> printed = lines(r.printed);
  ASSERT_GE(printed.size(), 3u) << r.printed;
  // No seed was passed, so its value cannot be predicted and the comparison stops just before it.
  // The line still has to name the seed, which is what lets a user repeat the call.
  EXPECT_TRUE(startsWith(printed.front(), "Kelvane: N = 24, K = 5, 1 try of 800000 iterations, mode er, 1 thread, seed "));
  EXPECT_TRUE(endsWith(printed.back(), " on 1 thread")) << printed.back();
  EXPECT_TRUE(startsWith(printed.back(), "Kelvane: done in "));
  long long previous = 0;
  double previousElapsed = 0;
  // Only the lines between the first and the last are progress reports, and the check for three
  // lines above makes sure there is at least one.
  for (std::size_t i = 1; i + 1 < printed.size(); ++i) {
    int finished = -1, tries = -1;
    long long done = -1, total = -1;
    double elapsed = -1;
    // sscanf returns the number of values it read and says nothing of the text after the last one,
    // which is why " left" is looked for separately.
    ASSERT_EQ(std::sscanf(printed[i].c_str(),
                          "Kelvane: %d of %d tries finished, %lld of %lld iterations, %lf s elapsed",
                          &finished, &tries, &done, &total, &elapsed),
              5)
        << printed[i];
    EXPECT_NE(printed[i].find(" left"), std::string::npos) << printed[i];
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(total, 800000);
    EXPECT_GT(done, previous) << printed[i];
    // Elapsed times must lie about a second apart, and 0.99 leaves room for their rounding in
    // print. The first is measured against 0, so it may not come early either.
    EXPECT_GE(elapsed, previousElapsed + 0.99) << printed[i];
    previous = done;
    previousElapsed = elapsed;
  }
  EXPECT_EQ(r.flushedAt.size(), printed.size());
}

TEST(KelvaneEntry, AnInterruptedVerboseCallSaysSo) {
  mexhost::interruptAfterPolls(1);
  CallResult r = std::move(seededCall(4, 20000).str("verbose").num(1)).run();
  EXPECT_EQ(r.errorId, "Kelvane:interrupted");
  const std::vector<std::string> printed = lines(r.printed);
  // The opening line and the notice of the interrupt, without a closing "done" line.
  ASSERT_EQ(printed.size(), 2u) << r.printed;
  EXPECT_TRUE(startsWith(printed[1], "Kelvane: interrupted after ")) << printed[1];
}

// A binding without host arrays (Python, a command line) builds the request
// from plain values, passes options by name in any case, and gets the
// entry's results bit for bit and its refusals word for word.
TEST(KelvaneCore, APlainRequestRunsAsTheEntryDoes) {
  Call entryCall = std::move(seededCall(3, 130).str("seed").num(77).str("mode").str("hio"));
  CallResult entry = entryCall.run();
  ASSERT_TRUE(entry.ok()) << entry.errorText;

  // The spectrum is read back from the entry's own array, so both runs start from the same bits.
  const std::vector<double> spectrum = values(entryCall.arrays[0].get());
  RetrievalRequest request;
  request.inputs = {kt::Argument::matrix(spectrum.data(), 24, 24), kt::Argument::number(5),
                    kt::Argument::number(3), kt::Argument::number(130)};
  // The names and the mode are written in another case than in the entry's call, yet must lead to
  // the same settings.
  request.addOption("SEED", kt::Argument::number(77));
  request.addOption("Mode", kt::Argument::string("HIO"));
  RetrievalSettings settings;
  // validate fills the settings and returns a refusal that tests as false when there is nothing to
  // refuse. It has to come before run, and before the buffers, whose size depends on the settings.
  ASSERT_FALSE(validate(request, settings)) << validate(request, settings).message;
  // Room for 7 x 7 x 3 = 147 values in each buffer. The -1 filling makes an element that run does
  // not write stand out against the entry's results.
  std::vector<double> last(settings.outputElements(), -1.0), median(last.size(), -1.0);
  RetrievalControl control;
  run(settings, last.data(), median.data(), control);
  EXPECT_EQ(last, values(entry.outputs[0].get()));
  EXPECT_EQ(median, values(entry.outputs[1].get()));
  EXPECT_EQ(control.triesFinished.load(), 3);
  // The counter adds up the iterations of all tries, 390 here.
  EXPECT_EQ(control.iterationsDone.load(), 3 * 130);

  request.addOption("betaXY", kt::Argument::number(1));
  const kt::Refusal refused = validate(request, settings);
  EXPECT_EQ(refused.identifier, "Kelvane:options");
  EXPECT_EQ(refused.message, msgOptions);
}

namespace {

// Equal to the last bit, NaN included.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // Unlike ==, memcmp takes equal NaN patterns as equal and tells 0.0 from -0.0. The sizes are
  // compared first, so it does not read past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

// Each option, given a value other than its default, changes the call's
// results exactly as setting its own field of the core's settings does
// (whose effect the retrieval's reference tests pin down), and differently
// from the default: a name wired to another field, or to none, fails here.
TEST(KelvaneEntry, EveryOptionReachesItsOwnField) {
  const int N = 24, tries = 2, iterations = 160;
  const Call base = seededCall(tries, iterations);
  const std::vector<double> spectrum = values(base.arrays[0].get());
  std::vector<double> guess(N * N), phases(N * N, notANumber);
  std::vector<unsigned char> mask(N * N, 0);
  for (int i = 0; i < N * N; ++i) guess[i] = 0.5 + 0.4 * std::sin(0.7 * i);
  // The 40 known phases lie at indices 0, 7, up to 273 of 576. The other entries stay NaN.
  for (int i = 0; i < 40; ++i) phases[i * 7] = 0.1 * i;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) mask[r * N + c] = 1;

  struct Case {
    const char* name;
    // A function and not an array, because each call takes over the array it is given and needs a
    // fresh one. Some of these functions refer to guess, mask and phases, which must outlive the
    // list.
    std::function<Array()> value;
    std::function<void(RetrievalSettings&)> field;
    // Whether the option must alter each result. Only numRecentKernels sets the first to false: it
    // governs the medians, and the last kernels must stay the same to the bit.
    bool lastChanges = true, medianChanges = true;
  };
  std::vector<Case> cases = {
      {"betaER", [] { return scalar(0.6); }, [](RetrievalSettings& s) { s.options.betaER = 0.6; }},
      {"betaHIO", [] { return scalar(0.7); }, [](RetrievalSettings& s) { s.options.betaHIO = 0.7; }},
      {"alphaRA1", [] { return scalar(0.7); },
       [](RetrievalSettings& s) { s.options.alphaRA1 = 0.7; }},
      {"alphaRA2", [] { return scalar(0.8); },
       [](RetrievalSettings& s) { s.options.alphaRA2 = 0.8; }},
      {"numIterationsHIO", [] { return scalar(60); },
       [](RetrievalSettings& s) { s.options.numIterationsHIO = 60; }},
      {"numIterationsER", [] { return scalar(30); },
       [](RetrievalSettings& s) { s.options.numIterationsER = 30; }},
      {"numRecentKernels", [] { return scalar(7); },
       [](RetrievalSettings& s) { s.options.numRecentKernels = 7; }, false, true},
      {"noiseThreshold", [] { return scalar(2.5); },
       [](RetrievalSettings& s) { s.options.noiseThreshold = 2.5; }},
      {"initialGuess", [&] { return doubleMatrix(N, N, guess); },
       [&](RetrievalSettings& s) { s.options.initialGuess = guess.data(); }},
      {"supportMask", [&] { return logicalMatrix(N, N, mask); },
       [&](RetrievalSettings& s) { s.options.supportMask = mask.data(); }},
      {"givenPhases", [&] { return doubleMatrix(N, N, phases); },
       [&](RetrievalSettings& s) { s.options.givenPhases = phases.data(); }},
      {"seed", [] { return scalar(6); }, [](RetrievalSettings& s) { s.seed = 6; }},
  };
  // hio-er is left out because it is the default and would change nothing.
  for (int m : {modeER, modeHIO, modeHPR, modeRAAR})
    cases.push_back({"mode", [m] { return text(retrievalModeNames[m]); },
                     [m](RetrievalSettings& s) {
                       s.mode = static_cast<RetrievalMode>(m);
                       // Choosing a mode by name sets this field too, so a test that sets fields
                       // by hand must set both. The comparison relies on hpr and raar being
                       // numbered after er and hio.
                       s.options.kernelAveraging = m >= modeHPR ? 2 : 0;
                     }});

  // Every call has a short HIO part in its hio-er periods, so that both
  // rules run.
  auto callWith = [&](const Case& c, bool withOption) {
    Call call = seededCall(tries, iterations);
    call.str("seed").num(5).str("numIterationsHIO").num(40);
    // The tested option comes last and so wins over a pair given before it: for numIterationsHIO,
    // 60 replaces the 40 set above.
    if (withOption) call.str(c.name).add(c.value());
    return call.run();
  };
  for (const Case& c : cases) {
    const CallResult withDefault = callWith(c, false);
    const CallResult withOption = callWith(c, true);
    ASSERT_TRUE(withDefault.ok() && withOption.ok()) << c.name << ": " << withOption.errorText;

    RetrievalRequest request;
    request.inputs = {kt::Argument::matrix(spectrum.data(), N, N), kt::Argument::number(5),
                      kt::Argument::number(tries), kt::Argument::number(iterations)};
    request.addOption("seed", kt::Argument::number(5));
    request.addOption("numIterationsHIO", kt::Argument::number(40));
    RetrievalSettings settings;
    ASSERT_FALSE(validate(request, settings)) << c.name;
    // The field is set after validate, which would otherwise write the default over it. For
    // numRecentKernels that default is 160 - 100 = 60, replaced here by 7.
    c.field(settings);
    std::vector<double> last(settings.outputElements()), median(last.size());
    RetrievalControl control;
    run(settings, last.data(), median.data(), control);

    EXPECT_TRUE(sameBits(values(withOption.outputs[0].get()), last)) << c.name;
    EXPECT_TRUE(sameBits(values(withOption.outputs[1].get()), median)) << c.name;
    // The left side says "same" and the right side "must change", so the two have to differ: an
    // option without effect fails here, and so does an unwanted effect on the last kernels.
    EXPECT_NE(sameBits(values(withOption.outputs[0].get()), values(withDefault.outputs[0].get())),
              c.lastChanges)
        << c.name;
    EXPECT_NE(sameBits(values(withOption.outputs[1].get()), values(withDefault.outputs[1].get())),
              c.medianChanges)
        << c.name;
  }
}

// numThreads and verbose change how a call runs, not what it gives.
TEST(KelvaneEntry, NumThreadsAndVerboseLeaveTheResults) {
  const CallResult plain = std::move(seededCall(3, 120).str("seed").num(8)).run();
  const CallResult shown =
      std::move(seededCall(3, 120).str("seed").num(8).str("numThreads").num(1).str("verbose").num(1))
          .run();
  ASSERT_TRUE(plain.ok() && shown.ok());
  EXPECT_EQ(values(plain.outputs[0].get()), values(shown.outputs[0].get()));
  EXPECT_EQ(values(plain.outputs[1].get()), values(shown.outputs[1].get()));
  EXPECT_TRUE(plain.printed.empty());
  // With three tries a single thread is not what the call would choose on a machine with several
  // cores, so the line shows that numThreads was obeyed.
  EXPECT_NE(shown.printed.find(", 1 thread, seed 8\n"), std::string::npos) << shown.printed;
}
