// The Torvish module through the standalone host: argument checks and their
// order, the two call forms, the outputs, and the module's lifetime.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProjectionRequest.h"
#include "projectionTestData.h"
#include "slowProjection.h"
#include "testHost.h"
#include "torvishModuleSuite.h"

namespace {

using namespace projection_test;
using testhost::Array;

// Expected texts are compared whole with ==, so a changed space, quote or line end in the module
// fails these tests. The newline at the end of the notice is part of the text. A message used in
// several tests stands here; those with a single user stand inside their test.
const char* const steepNotice = "Error, expected x > abs(y)\n";
const char* const msgInputs =
    "Four inputs required: [ x , y , imgBlur , isMean] or [xVec , yVec , imgBlurX' , imgBlurY ]";
const char* const msgOutputs = "One output required";
const char* const msgSquare = "Square input image expected";
const char* const msgImage = "Image imgBlur must be a real, full double matrix";
const char* const msgImageX = "Image imgBlurX' must be a real, full double matrix";
const char* const msgImageY = "Image imgBlurY must be a real, full double matrix";
const char* const msgImageYSize = "Image imgBlurY must be N x N like imgBlurX'";
const char* const msgComponents =
    "Direction components x and y must be real, full numeric or logical arrays holding at least "
    "one value";
const char* const msgVectors =
    "Direction vectors xVec and yVec must be real, full double arrays holding at least K values, K "
    "being the row count of xVec";
const char* const msgRange =
    "Direction components must be finite numbers whose integer parts fit in a signed 32-bit "
    "integer";

// Fixture for the tests that call the module through the suite's module member. The two helpers
// are static because they need nothing from it and build their arrays from the arguments alone, so
// a test can make its inputs in any order.
class TorvishEntry : public TorvishModuleSuite {
 protected:

  // The same N and seed give the same samples, so a failure repeats from run to run. The samples
  // come from randomSample, so an image usually holds NaN, infinities and values of 100 or more as
  // well as ordinary ones. They are laid out column by column, sample (r, c) at c * N + r, which
  // is how the slow walk reads them.
  static Array image(int N, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> values(static_cast<std::size_t>(N) * N);
    for (double& v : values) v = randomSample(rng);
    return testhost::doubleMatrix(N, N, values);
  }
  // A K x 1 array, the shape the batch form takes for its direction vectors; column({1, 2, 3})
  // stands for K = 3.
  static Array column(const std::vector<double>& values) {
    return testhost::doubleMatrix(values.size(), 1, values);
  }
};

// One call that has to be refused. The inputs are plain pointers taken with get(), so the Array
// objects they come from must outlive the table; the tests declare those as locals ahead of it.
struct Refusal {
  const char* what;
  int nlhs;
  std::vector<const mxArray*> inputs;
  const char* message;
};

// Checks what a refusal must leave behind: an error with the exact text, no C++ exception crossing
// into the host, no output set and no allocation left over. rfind with position 0 can match at the
// start alone, so it tests that the id begins with the module's prefix. The checks are EXPECTs, so
// a loop over a table goes on to the next case after a failure, and what tells the cases apart in
// the log.
void expectRefused(const testhost::CallResult& r, const char* message, const char* what) {
  EXPECT_TRUE(r.failed) << what;
  EXPECT_TRUE(r.escapedException.empty()) << what << ": " << r.escapedException;
  EXPECT_EQ(r.errorText, message) << what;
  EXPECT_EQ(r.errorId.rfind("Torvish:", 0), 0u) << what << ": id " << r.errorId;
  for (const Array& out : r.outputs) EXPECT_EQ(out.get(), nullptr) << what;
  EXPECT_EQ(r.leftoverAllocations, 0u) << what;
}

// Several cases break two rules at once, and the message shows which check runs first. Three
// inputs with no output give the input message, so inputs are counted before outputs. Three
// outputs with a 4 x 5 image give the output message, so outputs are counted before the shape is
// looked at. A change that reorders the checks fails here even if each check still works.
TEST_F(TorvishEntry, RefusesMisuseInTheOrderOfTheChecks) {
  const Array one = testhost::scalar(1), two = testhost::scalar(2);
  const Array yes = testhost::logicalScalar(true);
  const Array square = image(4, 1), wide = testhost::doubleMatrix(4, 5);
  const Array dirs = column({1, 2, 3}), wideLogical = testhost::logicalMatrix(4, 5);
  const Refusal cases[] = {
      {"three inputs", 1, {one.get(), two.get(), square.get()}, msgInputs},
      {"five inputs", 1, {one.get(), two.get(), square.get(), yes.get(), yes.get()}, msgInputs},
      {"no inputs", 0, {}, msgInputs},
      {"three inputs and no output", 0, {one.get(), two.get(), square.get()}, msgInputs},
      {"no output", 0, {one.get(), two.get(), square.get(), yes.get()}, msgOutputs},
      {"three outputs", 3, {one.get(), two.get(), square.get(), yes.get()}, msgOutputs},
      {"three outputs, 4 x 5 image", 3, {one.get(), two.get(), wide.get(), yes.get()}, msgOutputs},
      {"4 x 5 image, one direction", 1, {one.get(), two.get(), wide.get(), yes.get()}, msgSquare},
      {"4 x 5 image, batch", 1, {dirs.get(), dirs.get(), wide.get(), square.get()}, msgSquare},
      // The shape is checked before the class.
      {"4 x 5 logical image", 1, {one.get(), two.get(), wideLogical.get(), yes.get()}, msgSquare},
  };
  for (const Refusal& c : cases) expectRefused(module->call(c.nlhs, c.inputs), c.message, c.what);
}

// Each case has one unusable argument among good ones, so the message must name that argument. The
// counts are valid and the first image is square throughout, which gets the calls past the earlier
// checks. In the batch cases K is 3, the row count of dirs.
TEST_F(TorvishEntry, RefusesInputsTheProjectionCannotRead) {
  const Array one = testhost::scalar(1), two = testhost::scalar(2), yes = testhost::logicalScalar(true);
  const Array img = image(4, 2), img3 = image(3, 3), img5 = image(5, 3);
  const Array logicalImg = testhost::logicalMatrix(4, 4);
  const Array complexImg = testhost::numericMatrix(4, 4, mxDOUBLE_CLASS, mxCOMPLEX);
  const Array singleImg = testhost::numericMatrix(4, 4, mxSINGLE_CLASS);
  const Array sparseImg = testhost::sparseMatrix(4, 4);
  const Array int32Img = testhost::numericMatrix(4, 4, mxINT32_CLASS);
  // Has the 4 rows of the first image but not its columns, so comparing row counts alone would let
  // it through.
  const Array rect4x3 = testhost::doubleMatrix(4, 3);
  const Array dirs = column({1, 2, 3}), shortDirs = column({1, 2});
  const Array dirsSingle = testhost::numericMatrix(3, 1, mxSINGLE_CLASS);
  const Array dirsComplex = testhost::numericMatrix(3, 1, mxDOUBLE_CLASS, mxCOMPLEX);
  const Array dirsSparse = testhost::sparseMatrix(3, 1);
  // Three rows make this a batch of K = 3, yet 3 x 0 holds no value at all. The check has to count
  // elements, because the row count by itself looks right.
  const Array dirsNoColumns = testhost::doubleMatrix(3, 0);
  const Array word = testhost::text("a"), complexOne = testhost::numericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX);
  // Two ways of holding no value: 0 x 0, and 0 x 3 with columns but no rows. Both get the message
  // for one direction, so a first input without rows does not select the batch form.
  const Array empty = testhost::doubleMatrix(0, 0), noRows = testhost::doubleMatrix(0, 3);
  const Array sparseOne = testhost::sparseMatrix(1, 1);
  const Refusal cases[] = {
      {"logical image", 1, {one.get(), two.get(), logicalImg.get(), yes.get()}, msgImage},
      {"complex image", 2, {one.get(), two.get(), complexImg.get(), yes.get()}, msgImage},
      {"single image", 1, {one.get(), two.get(), singleImg.get(), yes.get()}, msgImage},
      {"sparse image", 1, {one.get(), two.get(), sparseImg.get(), yes.get()}, msgImage},
      {"int32 image", 1, {one.get(), two.get(), int32Img.get(), yes.get()}, msgImage},
      {"text x", 1, {word.get(), two.get(), img.get(), yes.get()}, msgComponents},
      {"complex y", 1, {one.get(), complexOne.get(), img.get(), yes.get()}, msgComponents},
      {"empty y", 1, {one.get(), empty.get(), img.get(), yes.get()}, msgComponents},
      {"x with no rows", 1, {noRows.get(), two.get(), img.get(), yes.get()}, msgComponents},
      {"sparse x", 1, {sparseOne.get(), two.get(), img.get(), yes.get()}, msgComponents},
      {"batch, logical imgBlurX'", 1, {dirs.get(), dirs.get(), logicalImg.get(), img.get()}, msgImageX},
      {"batch, complex imgBlurY", 1, {dirs.get(), dirs.get(), img.get(), complexImg.get()}, msgImageY},
      {"batch, sparse imgBlurY", 1, {dirs.get(), dirs.get(), img.get(), sparseImg.get()}, msgImageY},
      {"batch, 3 x 3 imgBlurY", 1, {dirs.get(), dirs.get(), img.get(), img3.get()}, msgImageYSize},
      {"batch, 5 x 5 imgBlurY", 1, {dirs.get(), dirs.get(), img.get(), img5.get()}, msgImageYSize},
      {"batch, 4 x 3 imgBlurY", 1, {dirs.get(), dirs.get(), img.get(), rect4x3.get()}, msgImageYSize},
      {"batch, short yVec", 1, {dirs.get(), shortDirs.get(), img.get(), img.get()}, msgVectors},
      {"batch, single xVec", 1, {dirsSingle.get(), dirs.get(), img.get(), img.get()}, msgVectors},
      {"batch, complex yVec", 1, {dirs.get(), dirsComplex.get(), img.get(), img.get()}, msgVectors},
      {"batch, sparse yVec", 1, {dirs.get(), dirsSparse.get(), img.get(), img.get()}, msgVectors},
      {"batch, xVec without columns", 1, {dirsNoColumns.get(), dirs.get(), img.get(), img.get()}, msgVectors},
  };
  for (const Refusal& c : cases) expectRefused(module->call(c.nlhs, c.inputs), c.message, c.what);
}

TEST_F(TorvishEntry, RefusesDirectionsOutsideTheIntRange) {
  const Array img = image(6, 4), yes = testhost::logicalScalar(true);
  // The largest 32-bit signed integer, which a double holds exactly, as it does the sums with 1
  // and 0.5 below.
  const double big = 2147483647.0;
  // The value -big - 1 is -2147483648, which fits in 32 bits while its negation does not. It is
  // refused because the components are negated on their way to the routines. NaN and the
  // infinities have no integer part, and converting them or 1e300 to int would be undefined
  // behaviour in C++.
  for (double bad : {notANumber, infinity, -infinity, big + 1, -big - 1, 1e300}) {
    const Array badValue = testhost::scalar(bad), fine = testhost::scalar(3);
    expectRefused(module->call(1, {badValue.get(), fine.get(), img.get(), yes.get()}), msgRange, "x");
    expectRefused(module->call(2, {fine.get(), badValue.get(), img.get(), yes.get()}), msgRange, "y");
    // In the batch form every direction is checked, the last one too.
    const Array good = column({1, 2, 3, 4}), last = column({1, 2, 3, bad});
    expectRefused(module->call(1, {last.get(), good.get(), img.get(), img.get()}), msgRange, "xVec");
    expectRefused(module->call(1, {good.get(), last.get(), img.get(), img.get()}), msgRange, "yVec");
  }
  // The ends of the range are taken: their integer parts and negations fit.
  for (double edge : {big + 0.5, -big - 0.5}) {
    const Array value = testhost::scalar(edge), zero = testhost::scalar(0);
    EXPECT_TRUE(module->call(2, {value.get(), zero.get(), img.get(), yes.get()}).ok()) << edge;
    EXPECT_TRUE(module->call(2, {zero.get(), value.get(), img.get(), yes.get()}).ok()) << edge;
    // Puts the extreme value in each position: as the larger x in (edge, 0), as the larger y in
    // (1, edge), and negated in (0, -edge). The batch form swaps the components of the last two,
    // so both the swapped and the unswapped path meet the ends of the range.
    const Array vec = column({edge, 1, 0}), other = column({0, edge, -edge});
    EXPECT_TRUE(module->call(1, {vec.get(), other.get(), img.get(), img.get()}).ok()) << edge;
  }
}

// Arrays that used to be read in part, or as another shape, without a word.
TEST_F(TorvishEntry, RefusesWhatWouldBeMisread) {
  const char* const msgImageDims =
      "Image imgBlur must be an N x N matrix, not an array of more dimensions: project one slice "
      "at a time, e.g. imgBlur(:, :, k)";
  const char* const msgImageXDims =
      "Image imgBlurX' must be an N x N matrix, not an array of more dimensions: pass one slice at "
      "a time, e.g. imgBlurX(:, :, k)'";
  const char* const msgImageYDims =
      "Image imgBlurY must be an N x N matrix, not an array of more dimensions: pass one slice at "
      "a time, e.g. imgBlurY(:, :, k)";
  const char* const msgX =
      "Direction component x must be a single value: for a batch of K directions pass xVec and "
      "yVec as K x 1 columns (K >= 2)";
  const char* const msgY =
      "Direction component y must be a single value like x: for a batch of K directions pass xVec "
      "and yVec as K x 1 columns (K >= 2)";
  const char* const msgIsMean =
      "Mode isMean must be a single value: true for mean mode, false for sum mode";
  const char* const msgXVec =
      "Direction vector xVec must be a K x 1 column, one direction per row: pass xVec(:) and "
      "yVec(:)";
  const char* const msgYVec =
      "Direction vector yVec must hold exactly K values like xVec, as a K x 1 column or a 1 x K "
      "row: pass xVec(:) and yVec(:)";
  const Array one = testhost::scalar(1), two = testhost::scalar(2), yes = testhost::logicalScalar(true);
  const Array img = image(8, 9);
  // 8 x 4 x 2 and 8 x 8 x 2 pass a test of rows against columns (8 x 8,
  // 8 x 16); 0 x 0 x 2 has no samples at all.
  const Array img8x4x2 = testhost::doubleArray({8, 4, 2}), img8x8x2 = testhost::doubleArray({8, 8, 2});
  const Array img0x0x2 = testhost::doubleArray({0, 0, 2});
  const Array dirs = column({1, 2, 3}), dirs4 = column({1, 2, 3, 4});
  const Array dirs3x2 = testhost::doubleMatrix(3, 2), dirs3x1x2 = testhost::doubleArray({3, 1, 2});
  const Array row3 = testhost::doubleMatrix(1, 3, {3, 5, 7}), column2 = column({1, 2});
  // One row and one column but two values along the third dimension. A test of rows and columns
  // would take it for a scalar.
  const Array x1x1x2 = testhost::doubleArray({1, 1, 2}, {3, 5});
  // Two values are refused as isMean whatever they are: [true true] and [1 1] would name one mode
  // without doubt, [false; true] would not, and all three get the same error.
  const Array yesYes = testhost::logicalMatrix(1, 2, {1, 1}), noYes = testhost::logicalMatrix(2, 1, {0, 1});
  const Array ones2 = testhost::doubleMatrix(1, 2, {1, 1});
  // Adds the full error id to what Refusal holds, since expectRefused looks at the prefix alone.
  // Callers can branch on the id, so shape errors are pinned to theirs here.
  struct Case {
    const char* what;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* id;
    const char* message;
  };
  // The messages show how the form is chosen: by the rows of the first input. A 1 x 3 or 1 x 1 x 2
  // first input is refused as a component x, while 3 x 2 and 3 x 1 x 2 are refused as a vector
  // xVec. A column y next to a scalar x is likewise an error of the one-direction form and does
  // not start a batch.
  const Case cases[] = {
      {"8 x 4 x 2 imgBlur", 1, {one.get(), two.get(), img8x4x2.get(), yes.get()},
       "Torvish:imageDimensions", msgImageDims},
      {"8 x 8 x 2 imgBlur", 2, {one.get(), two.get(), img8x8x2.get(), yes.get()},
       "Torvish:imageDimensions", msgImageDims},
      {"0 x 0 x 2 imgBlur", 1, {one.get(), two.get(), img0x0x2.get(), yes.get()},
       "Torvish:imageDimensions", msgImageDims},
      {"8 x 4 x 2 imgBlurX'", 1, {dirs.get(), dirs.get(), img8x4x2.get(), img.get()},
       "Torvish:imageDimensions", msgImageXDims},
      {"8 x 4 x 2 imgBlurY", 1, {dirs.get(), dirs.get(), img.get(), img8x4x2.get()},
       "Torvish:imageDimensions", msgImageYDims},
      {"1 x 3 x", 1, {row3.get(), two.get(), img.get(), yes.get()}, "Torvish:notScalar", msgX},
      {"1 x 1 x 2 x", 1, {x1x1x2.get(), two.get(), img.get(), yes.get()},
       "Torvish:notScalar", msgX},
      {"2 x 1 y", 2, {one.get(), column2.get(), img.get(), yes.get()}, "Torvish:notScalar", msgY},
      {"1 x 3 y", 1, {one.get(), row3.get(), img.get(), yes.get()}, "Torvish:notScalar", msgY},
      {"[true true] isMean", 1, {one.get(), two.get(), img.get(), yesYes.get()},
       "Torvish:notScalar", msgIsMean},
      {"[false; true] isMean", 2, {one.get(), two.get(), img.get(), noYes.get()},
       "Torvish:notScalar", msgIsMean},
      {"[1 1] isMean", 1, {one.get(), two.get(), img.get(), ones2.get()},
       "Torvish:notScalar", msgIsMean},
      {"3 x 2 xVec", 1, {dirs3x2.get(), dirs.get(), img.get(), img.get()},
       "Torvish:directionVectorShape", msgXVec},
      {"3 x 1 x 2 xVec", 1, {dirs3x1x2.get(), dirs.get(), img.get(), img.get()},
       "Torvish:directionVectorShape", msgXVec},
      {"yVec longer than xVec", 1, {dirs.get(), dirs4.get(), img.get(), img.get()},
       "Torvish:directionVectorShape", msgYVec},
      {"3 x 2 yVec", 1, {dirs.get(), dirs3x2.get(), img.get(), img.get()},
       "Torvish:directionVectorShape", msgYVec},
      {"3 x 1 x 2 yVec", 1, {dirs.get(), dirs3x1x2.get(), img.get(), img.get()},
       "Torvish:directionVectorShape", msgYVec},
  };
  for (const Case& c : cases) {
    const testhost::CallResult r = module->call(c.nlhs, c.inputs);
    expectRefused(r, c.message, c.what);
    EXPECT_EQ(r.errorId, c.id) << c.what;
  }
  // Still taken: a yVec row of K values, and one value of any class as isMean.
  const Array row = testhost::doubleMatrix(1, 3, {1, 2, 3});
  // The row holds the same 1, 2, 3 as dirs, so both calls describe the same three directions and
  // their bins must agree bit for bit.
  const testhost::CallResult asRow = module->call(1, {dirs.get(), row.get(), img.get(), img.get()});
  const testhost::CallResult asColumn = module->call(1, {dirs.get(), dirs.get(), img.get(), img.get()});
  ASSERT_TRUE(asRow.ok() && asColumn.ok()) << asRow.errorText;
  EXPECT_TRUE(sameBins(testhost::values(asRow.outputs[0].get()),
                       testhost::values(asColumn.outputs[0].get())));
  EXPECT_TRUE(module->call(1, {one.get(), two.get(), img.get(), one.get()}).ok());
}

// Pins how the arguments reach the routines: each component is cut to its integer part towards
// zero, then y is negated. The module's bins are compared with the slow walk, run along the
// direction written out in each case.
TEST_F(TorvishEntry, OneDirectionProjectsAlongXAndMinusY) {
  const int N = 9;
  const Array img = image(N, 5);
  const double* data = mxGetPr(img.get());
  // Holds its arrays itself, so they live as long as the vector. routineX and routineY are the
  // direction the routines should receive, kept apart from x and y so that the conversion is
  // spelled out and not computed by the test.
  struct Case {
    Array x, y, isMean;
    int routineX, routineY;
    bool mean;
  };
  std::vector<Case> cases;
  // 2.9 is cut to 2, and -1.7 to -1, which is negated to 1. Rounding to nearest would give (3, 2)
  // and rounding down (2, 2), so either would be noticed.
  cases.push_back({testhost::scalar(2.9), testhost::scalar(-1.7), testhost::logicalScalar(true), 2, 1, true});
  cases.push_back({testhost::scalar(3), testhost::scalar(1), testhost::logicalScalar(false), 3, -1, false});
  // A number is not the logical true: sum mode.
  cases.push_back({testhost::scalar(-4), testhost::scalar(2), testhost::scalar(1), -4, -2, false});
  // Integer and logical components are read as numbers.
  Array int32x = testhost::numericMatrix(1, 1, mxINT32_CLASS);
  static_cast<std::int32_t*>(mxGetData(int32x.get()))[0] = -7;
  cases.push_back({std::move(int32x), testhost::logicalMatrix(1, 1, {1}), testhost::logicalScalar(true),
                   -7, -1, true});
  // The directions all have |x| > |y| after conversion, so the grouped routine does its work and
  // nothing may be printed.
  for (const Case& c : cases) {
    const testhost::CallResult r = module->call(2, {c.x.get(), c.y.get(), img.get(), c.isMean.get()});
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(testhost::dimensions(r.outputs[0].get()), (std::vector<std::size_t>{1, 2 * N}));
    EXPECT_EQ(testhost::dimensions(r.outputs[1].get()), (std::vector<std::size_t>{1, 2 * N}));
    std::vector<double> lines(2 * N), grouped(2 * N);
    slow::projectLines(data, N, c.routineX, c.routineY, c.mean, lines.data());
    slow::projectLinesGrouped(data, N, c.routineX, c.routineY, c.mean, grouped.data());
    EXPECT_TRUE(sameBins(testhost::values(r.outputs[0].get()), lines))
        << "(" << c.routineX << ", " << c.routineY << ")";
    EXPECT_TRUE(sameBins(testhost::values(r.outputs[1].get()), grouped))
        << "(" << c.routineX << ", " << c.routineY << ")";
    EXPECT_EQ(r.printed, "");
  }
  // One output: only projectLines.
  const Array x = testhost::scalar(3), y = testhost::scalar(1), no = testhost::logicalScalar(false);
  const testhost::CallResult r = module->call(1, {x.get(), y.get(), img.get(), no.get()});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.outputs.size(), 1u);
}

// The routines receive (1, -3), which is neither shallow nor diagonal. projectLinesGrouped gives
// its notice and writes no bins, so the second output shows the zeros it started with, not NaN.
// projectLines handles steep directions, so the first output still holds a full projection. Mean
// mode is run too, because its final scaling must leave the zeros as they are.
TEST_F(TorvishEntry, SteepDirectionPrintsTheNoticeOnceAndLeavesZeros) {
  const int N = 8;
  const Array img = image(N, 6), x = testhost::scalar(1), y = testhost::scalar(3);
  for (bool mean : {false, true}) {
    const Array isMean = testhost::logicalScalar(mean);
    const testhost::CallResult r = module->call(2, {x.get(), y.get(), img.get(), isMean.get()});
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(r.printed, steepNotice);
    EXPECT_TRUE(sameBins(testhost::values(r.outputs[1].get()), std::vector<double>(2 * N, 0.0)));
    std::vector<double> lines(2 * N);
    slow::projectLines(mxGetPr(img.get()), N, 1, -3, mean, lines.data());
    EXPECT_TRUE(sameBins(testhost::values(r.outputs[0].get()), lines));
  }
}

TEST_F(TorvishEntry, BatchProjectsEveryOrientedDirectionAndKeepsTheImages) {
  const int N = 12;
  Array imgX = image(N, 7), imgY = image(N, 8);
  mxGetPr(imgX.get())[5] = notANumber;  // NaN samples are missing in either image
  mxGetPr(imgY.get())[17] = notANumber;
  // Copied after the NaN samples are planted and before the call. The expected bins are computed
  // from these copies, so a module that wrote to its inputs could not alter the reference as well.
  const std::vector<double> beforeX = testhost::values(imgX.get());
  const std::vector<double> beforeY = testhost::values(imgY.get());
  // The pairs cover both images and the ties. (0.5, 0.3) has |x| > |y| although both are cut to 0:
  // the image is chosen from the uncut values, then imgBlurY is projected along (0, 0). (2, -2),
  // (0, 0) and (-3, -3) are ties and go to imgBlurX'.
  const std::vector<double> xs = {5, 3, 2, 0.5, -9.5, 0, 1e6, -3};
  const std::vector<double> ys = {3, 5, -2, 0.3, 4.25, 0, 2, -3};
  const Array xVec = column(xs), yVec = column(ys);
  // Two outputs requested: only the first is set.
  const testhost::CallResult r = module->call(2, {xVec.get(), yVec.get(), imgX.get(), imgY.get()});
  ASSERT_TRUE(r.ok()) << r.errorText;
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[1].get(), nullptr);
  EXPECT_EQ(r.printed, "");
  // The host's functions may be called on its own thread alone, so the workers of a batch must
  // make no such call, not even to print or to allocate.
  EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  EXPECT_EQ(r.leftoverAllocations, 0u);
  EXPECT_EQ(testhost::dimensions(r.outputs[0].get()),
            (std::vector<std::size_t>{2 * N, xs.size()}));
  const std::vector<double> out = testhost::values(r.outputs[0].get());
  for (std::size_t j = 0; j < xs.size(); ++j) {
    std::vector<double> expected(2 * N, 0.0);
    // When |x| > |y|, imgBlurY is projected along (x, -y); otherwise the transposed imgBlurX' is
    // projected along (y, -x), the swap matching the transposition. (3, 5) thus becomes (5, -3).
    // The first component is then at least as large as the second, so no direction is steep and no
    // notice is printed. The batch form works in mean mode, hence the fixed true.
    if (std::fabs(xs[j]) > std::fabs(ys[j]))
      slow::projectLinesGrouped(beforeY.data(), N, static_cast<int>(xs[j]), -static_cast<int>(ys[j]),
                                true, expected.data());
    else
      slow::projectLinesGrouped(beforeX.data(), N, static_cast<int>(ys[j]), -static_cast<int>(xs[j]),
                                true, expected.data());
    // Column j of the 2N x K output, the elements from j * 2N up to (j + 1) * 2N.
    EXPECT_TRUE(sameBins({out.begin() + j * 2 * N, out.begin() + (j + 1) * 2 * N}, expected))
        << "direction " << j;
  }
  EXPECT_TRUE(sameBins(testhost::values(imgX.get()), beforeX));
  EXPECT_TRUE(sameBins(testhost::values(imgY.get()), beforeY));
}

TEST_F(TorvishEntry, AnInterruptEndsABatchAndTheModuleServesTheNext) {
  // 3000 directions over 1024 x 1024 images: far longer than the first poll.
  const int N = 1024, K = 3000;
  Array imgX = testhost::doubleMatrix(N, N), imgY = testhost::doubleMatrix(N, N);
  std::vector<double> xs(K), ys(K);
  for (int j = 0; j < K; ++j) {
    xs[static_cast<std::size_t>(j)] = 1 + j % 97;
    ys[static_cast<std::size_t>(j)] = j % 89;
  }
  const Array xVec = column(xs), yVec = column(ys);
  // Must be set before the call, which then finds the interrupt pending when it polls. The output
  // for this batch would be 2048 x 3000 doubles, about 49 MB, so the check for leftover
  // allocations below would show it if it were not freed.
  mexhost::interruptAfterPolls(1);
  const testhost::CallResult r = module->call(1, {xVec.get(), yVec.get(), imgX.get(), imgY.get()});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.errorId, "Torvish:interrupted");
  EXPECT_EQ(r.errorText, "Interrupted");
  EXPECT_EQ(r.hostCallsFromWorkers, 0u);
  EXPECT_EQ(r.leftoverAllocations, 0u);
  EXPECT_GE(r.interruptPolls, 1u);

  const Array two = column({1, 2}), three = column({3, 1});
  // Runs on the same loaded module with the same images, so a stop flag or scheduler state left
  // over from the interrupted batch would make this call fail.
  const testhost::CallResult next = module->call(1, {two.get(), three.get(), imgX.get(), imgY.get()});
  ASSERT_TRUE(next.ok()) << next.errorText;
  EXPECT_EQ(testhost::dimensions(next.outputs[0].get()), (std::vector<std::size_t>{2 * N, 2}));
}

// A 0 x 0 image is square and of the right class, so it is accepted. With 2N = 0 bins the
// one-direction outputs are 1 x 0, while the batch output keeps a column per direction and is 0 x
// 3.
TEST_F(TorvishEntry, EmptyImages) {
  const Array empty = testhost::doubleMatrix(0, 0), x = testhost::scalar(3), y = testhost::scalar(1);
  const Array yes = testhost::logicalScalar(true);
  const testhost::CallResult one = module->call(2, {x.get(), y.get(), empty.get(), yes.get()});
  ASSERT_TRUE(one.ok()) << one.errorText;
  EXPECT_EQ(testhost::dimensions(one.outputs[0].get()), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(testhost::dimensions(one.outputs[1].get()), (std::vector<std::size_t>{1, 0}));
  const Array dirs = column({1, 2, 3});
  const testhost::CallResult batch = module->call(1, {dirs.get(), dirs.get(), empty.get(), empty.get()});
  ASSERT_TRUE(batch.ok()) << batch.errorText;
  EXPECT_EQ(testhost::dimensions(batch.outputs[0].get()), (std::vector<std::size_t>{0, 3}));
}

// Loads its own module instead of using the fixture, because it has to decide when the unloading
// happens. The result of unload is compared with the number of scheduler releases expected.
TEST(TorvishLifetime, TheSchedulerIsReleasedOnceWhenTheModuleIsUnloaded) {
  const Array img = testhost::doubleMatrix(6, 6, std::vector<double>(36, 1.0));
  const Array dirs = testhost::doubleMatrix(3, 1, {1, 2, 3});
  const Array x = testhost::scalar(1), yes = testhost::logicalScalar(true);
  {
    testhost::Module module(TORVISH_MODULE_PATH);
    ASSERT_TRUE(module.call(1, {x.get(), x.get(), img.get(), yes.get()}).ok());
    EXPECT_EQ(module.unload(), 0u);  // the single form starts no scheduler
  }
  testhost::Module module(TORVISH_MODULE_PATH);
  // Three batches share one scheduler, so unloading must count one release: 3 would mean one per
  // call, 0 that it was left running.
  for (int call = 0; call < 3; ++call)
    ASSERT_TRUE(module.call(1, {dirs.get(), dirs.get(), img.get(), img.get()}).ok());
  EXPECT_EQ(module.unload(), 1u);
}

}  // namespace

// A binding without host arrays builds the request from plain values and
// gets the entry's bins bit for bit, in both forms, and its refusals.
TEST_F(TorvishEntry, APlainRequestRunsAsTheEntryDoes) {
  const int N = 10;
  Array imgX = image(N, 3), imgY = image(N, 4);
  const std::vector<double> xs = {4, 1, -3}, ys = {1, 6, -3};
  const Array xVec = column(xs), yVec = column(ys);
  // The entry's results are taken first and serve as the reference for the plain requests below.
  const testhost::CallResult batch = module->call(1, {xVec.get(), yVec.get(), imgX.get(), imgY.get()});
  const Array x = testhost::scalar(5), y = testhost::scalar(2), mean = testhost::logicalScalar(true);
  const testhost::CallResult one = module->call(2, {x.get(), y.get(), imgY.get(), mean.get()});
  ASSERT_TRUE(batch.ok() && one.ok());

  torvish::ProjectionRequest request;
  // The inputs stand in the same order as the entry's arguments, and the 3 x 1 shape of the first
  // selects the batch form here too.
  request.inputs = {kt::Argument::matrix(xs.data(), 3, 1), kt::Argument::matrix(ys.data(), 3, 1),
                    kt::Argument::matrix(mxGetPr(imgX.get()), N, N),
                    kt::Argument::matrix(mxGetPr(imgY.get()), N, N)};
  torvish::ProjectionSettings settings;
  // validate returns something that tests false when the request is accepted and otherwise carries
  // the message. It also fills settings, so it has to come before outputElements and run.
  ASSERT_FALSE(torvish::validate(request, settings));
  // Sized from the settings, 2N x K = 60 bins here. sameBins compares sizes first, so a wrong
  // element count is reported as well as a wrong bin.
  std::vector<double> bins(settings.outputElements());
  torvish::ProjectionControl control;
  // A batch has no second output, so the pointer for the grouped bins is null.
  torvish::run(settings, bins.data(), nullptr, control);
  EXPECT_TRUE(sameBins(bins, testhost::values(batch.outputs[0].get())));
  EXPECT_EQ(control.directionsDone.load(), 3);

  request.inputs = {kt::Argument::number(5), kt::Argument::number(2),
                    kt::Argument::matrix(mxGetPr(imgY.get()), N, N), kt::Argument::flag(true)};
  request.outputCount = 2;
  // settings is used again after the batch, so validate has to replace what the first request left
  // in it. outputElements is then 2N = 20, the length of each of the two outputs.
  ASSERT_FALSE(torvish::validate(request, settings));
  std::vector<double> lines(settings.outputElements()), grouped(lines.size());
  torvish::run(settings, lines.data(), grouped.data(), control);
  EXPECT_TRUE(sameBins(lines, testhost::values(one.outputs[0].get())));
  EXPECT_TRUE(sameBins(grouped, testhost::values(one.outputs[1].get())));

  // Dropping the flag leaves three inputs while the output count of 2 stays valid, so the refusal
  // is about the inputs and has the same text as the entry's.
  request.inputs.pop_back();
  EXPECT_EQ(torvish::validate(request, settings).message, msgInputs);
}
