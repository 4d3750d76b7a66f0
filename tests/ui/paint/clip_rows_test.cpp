// The clip's pixels row by row, and the lookup every painter makes on a row: the first run that
// reaches a given pixel.
#include <QRegion>

#include <gtest/gtest.h>

#include <vector>

#include "ui/paint/clip_rows.h"

namespace ostrel::testing {
namespace {

// Rows of 0 to 20 runs, 3 px wide and 5 px apart: both the short rows the lookup scans and the
// long ones it searches.
TEST(ClipRows, FirstMeetingIsTheFirstRunThatReachesThePixel) {
  for (int count = 0; count <= 20; ++count) {
    std::vector<Span> runs;
    for (int i = 0; i < count; ++i) runs.push_back({10 + 8 * i, 12 + 8 * i});
    for (int left = 0; left <= 20 + 8 * count; ++left) {
      std::size_t expected = 0;
      while (expected < runs.size() && runs[expected].right < left) ++expected;
      const Span* found = first_meeting(runs, left);
      EXPECT_EQ(found - runs.data(), static_cast<std::ptrdiff_t>(expected)) << count << " runs, pixel " << left;
    }
  }
}

TEST(ClipRows, RowsHoldTheRegionsRunsInOrderAndNothingOutsideTheBounds) {
  QRegion clip = QRegion(2, 1, 4, 3) + QRegion(10, 2, 5, 1) + QRegion(-5, 3, 8, 1) + QRegion(0, 9, 30, 1);
  const ClipRows rows(clip, QRect(0, 0, 20, 8), 0, 10);
  const auto runs_of = [&](int y) {
    std::vector<std::pair<int, int>> out;
    for (const Span& s : rows.row(y)) out.emplace_back(s.left, s.right);
    return out;
  };
  using Runs = std::vector<std::pair<int, int>>;
  EXPECT_EQ(runs_of(0), Runs{});
  EXPECT_EQ(runs_of(1), (Runs{{2, 5}}));
  EXPECT_EQ(runs_of(2), (Runs{{2, 5}, {10, 14}}));
  EXPECT_EQ(runs_of(3), (Runs{{0, 5}}));  // clipped on the left, joined with its neighbour
  EXPECT_EQ(runs_of(9), Runs{});          // below the bounds
  EXPECT_EQ(runs_of(-1), Runs{});
  // An empty clip allows the whole of the bounds.
  const ClipRows all(QRegion(), QRect(0, 0, 20, 8), 0, 7);
  EXPECT_EQ(all.row(5).size(), 1u);
  EXPECT_EQ(all.row(5)[0].left, 0);
  EXPECT_EQ(all.row(5)[0].right, 19);
}

}  // namespace
}  // namespace ostrel::testing
