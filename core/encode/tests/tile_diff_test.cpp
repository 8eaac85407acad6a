/*
 * Checks how changed pixels between two equally sized frames become dirty rectangles, one
 * horizontal band of 64-pixel squares at a time. Each table case copies a generated picture, flips
 * chosen bytes and compares the rectangles and square count from diff_band. A separate test covers
 * diff_band_into, which adds to a list the caller already holds.
 */
#include "tervalo/core/tile_diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder_test_support.hpp"

namespace tervalo::core {
namespace {

struct ByteChange {
  std::uint32_t x, y, byte;  // byte 3 is the fourth, meaningless one
};

struct BandCase {
  // Used as the GoogleTest parameter name, so it must be unique and free of spaces and
  // punctuation.
  std::string name;
  std::uint32_t width, height;
  std::vector<ByteChange> changes;
  // Index of the band, not a pixel row: band 1 starts at y = 64.
  std::uint32_t band;
  std::vector<DirtyRect> rects;
  // Counts squares before merging, so it can exceed the number of rectangles.
  std::uint32_t changed_squares;
};

class DiffBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(DiffBandTest, FindsMergedRunsOfChangedSquares) {
  const BandCase& c = GetParam();
  const platform::RgbaFrame previous = test::make_picture(c.width, c.height);
  platform::RgbaFrame current = previous;
  for (const ByteChange& ch : c.changes) {
    // Flipping the lowest bit is the smallest possible change, so a comparison with any tolerance
    // would fail. Listing the same byte twice would undo it.
    current.data[(std::size_t{ch.y} * c.width + ch.x) * 4 + ch.byte] ^= 0x01;
  }
  const BandDiff diff = diff_band(current, previous, c.band);
  EXPECT_EQ(diff.rects, c.rects);
  EXPECT_EQ(diff.changed_squares, c.changed_squares);
}

// In ColumnsZeroOneThree, x = 5, 70 and 200 fall in columns 0, 1 and 3: the first two merge into a
// width of 128, the third stays apart, giving two rectangles but three squares. At width 250 the
// last column is clipped to 250 - 192 = 58.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffBandTest,
    ::testing::Values(
        BandCase{"Unchanged", 200, 130, {}, 1, {}, 0},
        BandCase{"PartialLastColumn", 100, 100, {{80, 10, 0}}, 0, {{64, 0, 36, 64}}, 1},
        BandCase{"PartialLastBand", 100, 100, {{10, 80, 0}}, 1, {{0, 64, 64, 36}}, 1},
        BandCase{"OtherBandUntouched", 100, 100, {{10, 80, 0}}, 0, {}, 0},
        BandCase{"ColumnsZeroOneThree", 256, 64, {{5, 5, 0}, {70, 60, 1}, {200, 0, 2}}, 0,
                 {{0, 0, 128, 64}, {192, 0, 64, 64}}, 3},
        BandCase{"RunClosedAtNarrowLastColumn", 250, 64, {{5, 5, 0}, {70, 60, 1}, {249, 63, 2}},
                 0, {{0, 0, 128, 64}, {192, 0, 58, 64}}, 3},
        BandCase{"WholeRowOfSquares", 200, 70, {{0, 0, 0}, {64, 1, 0}, {128, 2, 0}, {199, 3, 0}},
                 0, {{0, 0, 200, 64}}, 4},
        BandCase{"LastRowOfSquareCounts", 128, 128, {{127, 127, 2}}, 1, {{64, 64, 64, 64}}, 1},
        BandCase{"FourthByteAloneCounts", 128, 64, {{3, 7, 3}}, 0, {{0, 0, 64, 64}}, 1},
        BandCase{"SeveralChangesInOneSquareCountOnce", 128, 64, {{1, 1, 0}, {2, 40, 1}}, 0,
                 {{0, 0, 64, 64}}, 1}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return info.param.name; });

TEST(DiffBandInto, AppendsToTheGivenList) {
  const platform::RgbaFrame previous = test::make_picture(128, 64);
  platform::RgbaFrame current = previous;
  test::touch_pixel(current, 100, 0);
  // The existing entry must survive in front and stay out of the returned count, which is 1 for
  // the square holding x = 100.
  std::vector<DirtyRect> rects{{1, 2, 3, 4}};
  EXPECT_EQ(diff_band_into(current, previous, 0, rects), 1U);
  EXPECT_EQ(rects, (std::vector<DirtyRect>{{1, 2, 3, 4}, {64, 0, 64, 64}}));
}

}  // namespace
}  // namespace tervalo::core
