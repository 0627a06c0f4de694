#include "projectLinesGrouped.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "projectLines.h"
#include "projectionTestData.h"
#include "slowProjection.h"

using namespace torvish;

namespace {

using namespace projection_test;

// What the notice callback received; the routines are called on this thread.
std::string noticeText;
int noticeCount = 0;
void recordNotice(const char* text) {
  noticeText += text;
  ++noticeCount;
}

struct Grouped {
  std::vector<double> bins;
  int notices;
};

Grouped projectGrouped(const double* image, int N, int x, int y, bool isMean) {
  noticeText.clear();
  noticeCount = 0;
  GuardedBins out(N);
  projectLinesGrouped(image, N, x, y, isMean, out.data(), recordNotice);
  EXPECT_TRUE(out.guardsIntact()) << "N " << N << " (" << x << ", " << y << ")";
  return {out.bins(), noticeCount};
}

TEST(ProjectLinesGrouped, WorkedExamples) {
  const double n = notANumber;
  // 5 x 5 along (3, -1): one group; in columns 1 to 3 its first line is at
  // row -1, so bins 1 to 3 take nothing there; bins 2 to 9 are then NaN.
  EXPECT_TRUE(sameBins(projectGrouped(ones(5).data(), 5, 3, -1, false).bins,
                       {1, 1, n, n, n, n, n, n, n, n}));
  EXPECT_TRUE(sameBins(projectGrouped(ones(5).data(), 5, 3, -1, true).bins,
                       std::vector<double>(10, n)));
  // 12 x 12 along (5, -2): groups at 0, 4, 8 and 12.
  EXPECT_TRUE(sameBins(projectGrouped(ones(12).data(), 12, 5, -2, false).bins,
                       {1, 1, 1, 1, 11, 11, 11, 11, 12, 12, 12, 12, 11, 8, 6, 3,
                        n, n, n, n, n, n, n, n}));
  // projectLines gives the ungrouped bins for the same direction.
  GuardedBins lines(12);
  projectLines(ones(12).data(), 12, 5, -2, false, lines.data());
  EXPECT_TRUE(sameBins(std::vector<double>(lines.data(), lines.data() + 6), {1, 4, 6, 9, 11, 12}));
}

TEST(ProjectLinesGrouped, CountsOfOverwrittenBinsStillScaleTheMeans) {
  // N = 7 along (3, -1): groups start at 0 and 4 (below 2N - 8 = 6), so bins
  // 6 and 7 are computed and then overwritten by NaN.  Bin 6 keeps all its 7
  // samples while bins 4 and 5 keep 3 each: the means of bins 4 and 5 are
  // scaled by bin 6's count.
  const int N = 7;
  std::vector<double> image = ones(N);
  auto blank = [&](int r, int c) { image[static_cast<std::size_t>(c) * N + r] = 500.0; };
  blank(3, 3), blank(2, 4), blank(2, 5), blank(2, 6);  // on bin 4's line
  blank(4, 3), blank(3, 4), blank(3, 5), blank(3, 6);  // on bin 5's line
  const double n = notANumber;
  EXPECT_TRUE(sameBins(projectGrouped(image.data(), N, 3, -1, true).bins,
                       {n, n, n, n, 7, 7, n, n, n, n, n, n, n, n}));
}

TEST(ProjectLinesGrouped, SmallImagesHaveNoShallowBins) {
  // N of 4 or less: no group starts, so every bin of a shallow direction is
  // NaN; diagonal directions are projected in full, as projectLines does.
  std::mt19937_64 rng(5);
  for (int N = 0; N <= 4; ++N) {
    const PaddedImage image = randomImage(N, rng);
    for (bool isMean : {false, true}) {
      EXPECT_TRUE(sameBins(projectGrouped(image.data(), N, 3, 1, isMean).bins,
                           std::vector<double>(2 * N, notANumber)));
      for (const Direction d : {Direction{1, 1}, Direction{2, -2}, Direction{0, 0}}) {
        GuardedBins lines(N);
        projectLines(image.data(), N, d.x, d.y, isMean, lines.data());
        EXPECT_TRUE(sameBins(projectGrouped(image.data(), N, d.x, d.y, isMean).bins,
                             lines.bins()));
      }
    }
  }
}

TEST(ProjectLinesGrouped, SteepDirectionsGiveTheNoticeAndNoBins) {
  std::mt19937_64 rng(6);
  const PaddedImage image = randomImage(9, rng);
  for (const Direction d : {Direction{1, 3}, Direction{0, 1}, Direction{-2, 5}, Direction{3, -4}}) {
    for (bool isMean : {false, true}) {
      const Grouped result = projectGrouped(image.data(), 9, d.x, d.y, isMean);
      EXPECT_EQ(result.notices, 1);
      EXPECT_EQ(noticeText, "Error, expected x > abs(y)\n");
      EXPECT_TRUE(sameBins(result.bins, std::vector<double>(18, 0.0)));
    }
  }
  // Without a callback nothing is printed and the bins stay as they were.
  GuardedBins out(9, 0.0);
  projectLinesGrouped(image.data(), 9, 1, 3, true, out.data(), nullptr);
  EXPECT_TRUE(sameBins(out.bins(), std::vector<double>(18, 0.0)));
}

TEST(ProjectLinesGrouped, EqualsTheSlowGroupedWalkOnRandomImages) {
  std::mt19937_64 rng(77);
  for (int N : testSizes()) {
    const PaddedImage image = randomImage(N, rng);
    for (const Direction& d : testDirections(rng, N > 100 ? 6 : 40)) {
      for (bool isMean : {false, true}) {
        const Grouped fast = projectGrouped(image.data(), N, d.x, d.y, isMean);
        GuardedBins reference(N);
        const int notices =
            slow::projectLinesGrouped(image.data(), N, d.x, d.y, isMean, reference.data());
        ASSERT_EQ(fast.notices, notices) << "N " << N << " (" << d.x << ", " << d.y << ")";
        ASSERT_TRUE(sameBins(fast.bins, reference.bins()))
            << "N " << N << " (" << d.x << ", " << d.y << ") mean " << isMean;
      }
    }
  }
}

}  // namespace
