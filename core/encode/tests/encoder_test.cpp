#include "tervalo/core/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encoder_test_support.hpp"
#include "tervalo/core/jpeg_tile.hpp"

namespace tervalo::core {
namespace {

using platform::PixelLayout;
using platform::RgbaFrame;

// Position and size of a tile without its JPEG bytes, so that expected lists can be written by
// hand and compared in order.
struct Geometry {
  std::uint32_t x, y, w, h;
  bool operator==(const Geometry&) const = default;
};

std::vector<Geometry> geometry_of(const EncodedFrame& frame) {
  std::vector<Geometry> out;
  for (const auto& t : frame.tiles) out.push_back({t.x, t.y, t.w, t.h});
  return out;
}

// ASSERT_TRUE needs a function returning void, and its failure leaves this helper but not the test
// that called it.
void expect_tiles_decode_to_their_size(const EncodedFrame& frame) {
  for (const auto& t : frame.tiles) {
    const auto decoded = test::decode_jpeg(t.jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, int(t.w));
    EXPECT_EQ(decoded->height, int(t.h));
  }
}

// Touches one pixel in each of the given squares (column, band).
RgbaFrame with_squares_touched(RgbaFrame frame,
                               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& squares) {
  // The pairs are (column, band), and the offsets 7 and 11 keep the pixel inside its square. A
  // narrower last square must still be wider than 7 and higher than 11 pixels: in a 1000x700 image
  // the last one is 40 x 60. The frame is taken by value, so the caller's base image stays
  // unaltered.
  for (const auto& [col, band] : squares) test::touch_pixel(frame, col * 64 + 7, band * 64 + 11);
  return frame;
}

// What precedes the tested call. First means no earlier image; the others encode one beforehand,
// and for Forced that image is comparable, so the flag is what brings about the key frame.
enum class Before { First, Forced, OtherSize, OtherLayout };

struct KeyCase {
  std::string name;
  Before setup;
};

class KeyFrameTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyFrameTest, WholeImageAsOneTile) {
  EncoderState state(70);
  const Before setup = GetParam().setup;
  if (setup != Before::First) {
    // Widths 150 and 160 both need three columns of squares, so this case shows that the exact
    // size is compared and not the number of squares.
    const std::uint32_t w = setup == Before::OtherSize ? 160 : 150;
    const PixelLayout layout = setup == Before::OtherLayout ? PixelLayout::Bgrx : PixelLayout::Rgba;
    ASSERT_TRUE(encode_frame(state, test::make_picture(w, 90, layout), false));
  }
  RgbaFrame frame = test::make_picture(150, 90);
  // Taken before the move, since the address is what later tells a moved buffer from a copied one.
  const std::uint8_t* buffer = frame.data.data();
  const auto result = encode_frame(state, std::move(frame), setup == Before::Forced);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->keyframe);
  EXPECT_EQ(geometry_of(*result), (std::vector<Geometry>{{0, 0, 150, 90}}));
  expect_tiles_decode_to_their_size(*result);
  ASSERT_TRUE(state.previous());
  EXPECT_EQ(state.previous()->data.data(), buffer) << "the frame must be moved in, not copied";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, KeyFrameTest,
    ::testing::Values(KeyCase{"FirstImage", Before::First}, KeyCase{"Forced", Before::Forced},
                      KeyCase{"OtherSize", Before::OtherSize},
                      KeyCase{"OtherLayout", Before::OtherLayout}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(EncodeFrame, IdenticalImageGivesEmptyUpdateAndBecomesPrevious) {
  EncoderState state(70);
  RgbaFrame first = test::make_picture(200, 100);
  // A copy with storage of its own. Both images are alive here, so the two addresses noted below
  // differ and show which buffer went where.
  RgbaFrame second = first;
  const std::uint8_t* first_buffer = first.data.data();
  const std::uint8_t* second_buffer = second.data.data();
  ASSERT_TRUE(encode_frame(state, std::move(first), false));
  const auto result = encode_frame(state, std::move(second), false);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->tiles.empty());
  EXPECT_FALSE(result->keyframe);
  EXPECT_EQ(state.previous()->data.data(), second_buffer);

  // An unchanged image still replaces the previous one, so the first image's 80000 bytes are now
  // the spare. The second take finds nothing, because the first one emptied it.
  platform::PixelBuffer spare = state.take_spare_buffer();
  EXPECT_EQ(spare.data(), first_buffer);
  EXPECT_EQ(spare.size(), 200U * 100 * 4);
  EXPECT_TRUE(state.take_spare_buffer().empty());
}

TEST(EncodeFrame, DroppedPreviousGivesKeyFrameAndSpareStorage) {
  EncoderState state(70);
  RgbaFrame frame = test::make_picture(64, 64);
  const std::uint8_t* buffer = frame.data.data();
  // Passes a copy, so that the original can be encoded again below with its own buffer.
  ASSERT_TRUE(encode_frame(state, frame, false));
  state.drop_previous();
  EXPECT_FALSE(state.previous());
  // The same picture again: had the previous image not been dropped, this would be an empty update
  // and not a key frame.
  const auto result = encode_frame(state, std::move(frame), false);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->keyframe);
  // The spare is the copy's storage, set aside by drop_previous. The second encode did not
  // overwrite it, as there was no previous image to retire.
  EXPECT_NE(state.take_spare_buffer().data(), nullptr);
  EXPECT_EQ(state.previous()->data.data(), buffer);
}

// Pixels to touch, as (x, y) in the image, and the tiles expected back in exactly this order.
struct PartialCase {
  std::string name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;
  std::vector<Geometry> tiles;
};

class PartialUpdateTest : public ::testing::TestWithParam<PartialCase> {};

// A 100x100 image has two columns and two bands of squares, the last ones 36 pixels wide or high.
TEST_P(PartialUpdateTest, TilesOfTheChangedSquaresOfA100x100Image) {
  EncoderState state(80);
  const RgbaFrame base = test::make_picture(100, 100);
  ASSERT_TRUE(encode_frame(state, base, false));
  RgbaFrame next = base;
  for (const auto& [x, y] : GetParam().pixels) test::touch_pixel(next, x, y);
  const auto result = encode_frame(state, next, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->keyframe);
  EXPECT_EQ(geometry_of(*result), GetParam().tiles);
  expect_tiles_decode_to_their_size(*result);
}

// At most two of the four squares change, a share of 0.5, so each case stays partial; three would
// give 0.75 and a key frame. BandOrder touches the lower band first yet expects the upper tile
// first. Run touches both squares of the upper band, which merge into one tile of 64 + 36 = 100
// pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartialUpdateTest,
    ::testing::Values(PartialCase{"LastColumn", {{80, 10}}, {{64, 0, 36, 64}}},
                      PartialCase{"LastBand", {{10, 80}}, {{0, 64, 64, 36}}},
                      PartialCase{"Corner", {{99, 99}}, {{64, 64, 36, 36}}},
                      PartialCase{"OneOfFourSquares", {{0, 0}}, {{0, 0, 64, 64}}},
                      PartialCase{"BandOrder", {{99, 99}, {0, 0}}, {{0, 0, 64, 64}, {64, 64, 36, 36}}},
                      PartialCase{"Run", {{99, 10}, {0, 0}}, {{0, 0, 100, 64}}}),
    [](const ::testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

TEST(EncodeFrame, FourthByteAloneMarksItsSquare) {
  EncoderState state(70);
  const RgbaFrame base = test::make_picture(200, 100);
  ASSERT_TRUE(encode_frame(state, base, false));
  RgbaFrame next = base;
  // Flips the fourth byte of pixel (130, 70), which lies in column 2 of band 1. The tile therefore
  // starts at (128, 64) and is 100 - 64 = 36 pixels high. The JPEG ignores this byte, but the
  // comparison counts it.
  next.data[(std::size_t{70} * 200 + 130) * 4 + 3] ^= 0xff;
  const auto result = encode_frame(state, next, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(geometry_of(*result), (std::vector<Geometry>{{128, 64, 64, 36}}));
}

struct ThresholdCase {
  std::uint32_t changed_squares;
  bool keyframe;
};

class KeyFrameThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

// 1920x1080 has 30 x 17 = 510 squares: 306 is exactly 0.6 of them.
TEST_P(KeyFrameThresholdTest, OnlyStrictlyMoreThanSixTenthsIsAKeyFrame) {
  const auto [count, keyframe] = GetParam();
  EncoderState state(60);
  const RgbaFrame base = test::make_picture(1920, 1080);
  ASSERT_TRUE(encode_frame(state, base, false));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> squares;
  // Fills the grid in reading order, 30 squares to a band: index 305, the last one in the smaller
  // case, becomes column 5 of band 10.
  for (std::uint32_t i = 0; i < count; ++i) squares.emplace_back(i % 30, i / 30);
  const auto result = encode_frame(state, with_squares_touched(base, squares), false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->keyframe, keyframe);
  if (keyframe) {
    EXPECT_EQ(geometry_of(*result), (std::vector<Geometry>{{0, 0, 1920, 1080}}));
  } else {
    // Ten full bands and the first six squares of the eleventh.
    ASSERT_EQ(result->tiles.size(), 11U);
    EXPECT_EQ(geometry_of(*result).back(), (Geometry{0, 640, 384, 64}));
  }
}

// The two counts on either side of the limit. In single precision 306 / 510 rounds to the same
// value as 0.6F, so the strict comparison fails; 307 / 510 is about 0.602 and passes.
INSTANTIATE_TEST_SUITE_P(Counts, KeyFrameThresholdTest,
                         ::testing::Values(ThresholdCase{306, false}, ThresholdCase{307, true}));

// Tiles from many bands, encoded in parallel, come back in order, cover exactly the changed
// squares as maximal runs, and reproduce the new image.
TEST(EncodeFrame, ScatteredChangesGiveOrderedMaximalRunsThatRebuildTheImage) {
  for (const PixelLayout layout : {PixelLayout::Rgba, PixelLayout::Bgrx}) {
    EncoderState state(85);
    const RgbaFrame base = test::make_picture(1000, 700, layout, 2);
    ASSERT_TRUE(encode_frame(state, base, false));
    // With a fixed seed the standard generator yields the same sequence on each run, so the same
    // squares change. About 35 in 100 are picked, well under the key frame share that the
    // assertion on keyframe relies on.
    std::mt19937 random(42);
    std::set<std::pair<std::uint32_t, std::uint32_t>> changed;  // (band, column)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> squares;
    // 700 pixels need 11 bands, the last 60 high, and 1000 pixels need 16 columns, the last 40
    // wide.
    for (std::uint32_t band = 0; band < 11; ++band) {
      for (std::uint32_t col = 0; col < 16; ++col) {
        if (random() % 100 < 35) {
          changed.insert({band, col});
          squares.emplace_back(col, band);
        }
      }
    }
    const RgbaFrame next = with_squares_touched(base, squares);
    const auto result = encode_frame(state, next, false);
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(result->keyframe);

    std::set<std::pair<std::uint32_t, std::uint32_t>> covered;
    for (std::size_t i = 0; i < result->tiles.size(); ++i) {
      const auto& t = result->tiles[i];
      if (i > 0) {
        const auto& prev = result->tiles[i - 1];
        // The comparison within a band is strict: if one tile ended exactly where the next begins,
        // the two should have been a single run.
        ASSERT_TRUE(prev.y < t.y || (prev.y == t.y && prev.x + prev.w < t.x))
            << "tile " << i << " out of order or not maximal";
      }
      EXPECT_EQ(t.y % 64, 0U);
      EXPECT_EQ(t.h, std::min(64U, 700 - t.y));
      // Steps by whole squares from the tile's left edge, so a tile ending in the 40-pixel last
      // column still counts that column once.
      for (std::uint32_t x = t.x; x < t.x + t.w; x += 64) covered.insert({t.y / 64, x / 64});
      const auto decoded = test::decode_jpeg(t.jpeg);
      ASSERT_TRUE(decoded);
      ASSERT_EQ(decoded->width, int(t.w));
      ASSERT_EQ(decoded->height, int(t.h));
      // Compares the decoded tile with the new image at the tile's own position; a floor is used
      // because lossy coding rules out equality.
      EXPECT_GE(test::psnr(*decoded, next, t.x, t.y), 26.0);
    }
    // Equality of the sets catches both a changed square that was missed and an unchanged one that
    // was sent.
    EXPECT_EQ(covered, changed);
  }
}

// However the pool interleaves comparing and encoding, the update is what comparing band after
// band and encoding rectangle after rectangle on one thread gives, byte for byte. Each frame is
// compared with the one before it, up to a share of exactly six tenths. 21 square columns, the
// last 20 pixels wide; 8 bands, the last 52 rows high.
TEST(EncodeFrame, ParallelUpdateEqualsTheSerialOne) {
  constexpr std::uint32_t width = 1300;
  constexpr std::uint32_t height = 500;
  constexpr std::uint32_t cols = squares_along(width);
  constexpr std::uint32_t bands = squares_along(height);
  EncoderState state(80);
  RgbaFrame previous = test::make_picture(width, height, PixelLayout::Rgba, 3);
  ASSERT_TRUE(encode_frame(state, previous, false));
  std::vector<std::uint32_t> order(std::size_t{cols} * bands);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(5);
  for (const float share : {0.1F, 0.3F, 0.5F, KEYFRAME_RATIO}) {
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> squares;
    while (static_cast<float>(squares.size() + 1) / static_cast<float>(order.size()) <= share) {
      const std::uint32_t s = order[squares.size()];
      squares.emplace_back(s % cols, s / cols);
    }
    const RgbaFrame next = with_squares_touched(previous, squares);

    std::vector<proto::Tile> serial;
    for (std::uint32_t band = 0; band < bands; ++band) {
      for (const DirtyRect& r : diff_band(next, previous, band).rects) {
        auto tile = encode_rect(next, r.x, r.y, r.w, r.h, 80);
        ASSERT_TRUE(tile) << tile.error();
        serial.push_back(std::move(*tile));
      }
    }
    const auto result = encode_frame(state, next, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->keyframe) << "at " << share;
    EXPECT_EQ(result->tiles, serial) << "at " << share;
    previous = next;
  }
}

TEST(EncodeFrame, SamePictureInEitherLayoutGivesTheSameTiles) {
  EncoderState rgba_state(75);
  EncoderState bgrx_state(75);
  const RgbaFrame rgba = test::make_picture(300, 200, PixelLayout::Rgba, 4);
  const RgbaFrame bgrx = test::make_picture(300, 200, PixelLayout::Bgrx, 4);
  // The order matters, as the states live through both rounds: the first has no previous image and
  // gives a key frame, the second is compared with the first round's picture. It touches 2 of 5 x
  // 4 = 20 squares, so it stays partial.
  for (const bool partial : {false, true}) {
    RgbaFrame a = rgba;
    RgbaFrame b = bgrx;
    if (partial) {
      test::touch_pixel(a, 250, 150);
      test::touch_pixel(b, 250, 150);
      test::touch_pixel(a, 10, 10);
      test::touch_pixel(b, 10, 10);
    }
    const auto ra = encode_frame(rgba_state, std::move(a), false);
    const auto rb = encode_frame(bgrx_state, std::move(b), false);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->keyframe, !partial);
    EXPECT_EQ(ra->tiles, rb->tiles);
  }
}

// The quality given to the state, and the one the encoder is expected to work with.
struct ClampCase {
  std::uint8_t asked;
  int used;
};

class QualityClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(QualityClampTest, QualityIsClampedWhenUsed) {
  const auto [asked, used] = GetParam();
  const RgbaFrame frame = test::make_picture(128, 96);
  EncoderState state(asked);
  const auto result = encode_frame(state, frame, false);
  // The reference is encoded directly at the expected quality, bypassing the state; equal bytes
  // then show which quality encode_frame used.
  const auto expected = encode_rect(frame, 0, 0, 128, 96, used);
  ASSERT_TRUE(result && expected);
  EXPECT_EQ(result->tiles.at(0).jpeg, expected->jpeg);
  // Clamping works on a local value, so the state still holds the number it was given.
  EXPECT_EQ(state.jpeg_quality, asked);
}

// Covers values below, at and above the limits, up to the largest the 8-bit field can hold, and 89
// and 95 as values that must pass through unaltered.
INSTANTIATE_TEST_SUITE_P(Qualities, QualityClampTest,
                         ::testing::Values(ClampCase{0, 10}, ClampCase{5, 10}, ClampCase{10, 10},
                                           ClampCase{89, 89}, ClampCase{95, 95},
                                           ClampCase{100, 95}, ClampCase{255, 95}));

// The length is the number of data bytes actually supplied, set apart from width and height so
// that they can disagree.
struct ErrorCase {
  std::string name;
  std::uint32_t width, height;
  std::size_t length;
  std::string error;  // empty: the JPEG library's own text
};

class EncodeErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// A failed call leaves the previous image in place: the next image is compared with it.
TEST_P(EncodeErrorTest, FailsAndKeepsThePreviousImage) {
  const ErrorCase& c = GetParam();
  EncoderState state(70);
  const RgbaFrame base = test::make_picture(128, 128);
  ASSERT_TRUE(encode_frame(state, base, false));
  const std::uint8_t* kept = state.previous()->data.data();

  RgbaFrame bad{c.width, c.height, std::vector<std::uint8_t>(c.length, 0x40), PixelLayout::Rgba};
  // Both ways must fail alike. ShortData has the same width and height as the base image, so
  // without the early length check the unforced call would go on to compare the two. The frame is
  // passed as a copy, which leaves it intact for the second round.
  for (const bool force : {false, true}) {
    const auto result = encode_frame(state, bad, force);
    ASSERT_FALSE(result);
    if (c.error.empty()) {
      EXPECT_FALSE(result.error().empty());
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(state.previous()->data.data(), kept);
  }

  // Shows that the state still works after the failures: a single tile for the one touched square
  // is possible only if the comparison was made with the base image. Any other previous size would
  // have given a key frame.
  RgbaFrame next = base;
  test::touch_pixel(next, 100, 100);
  const auto result = encode_frame(state, std::move(next), false);
  ASSERT_TRUE(result);
  EXPECT_EQ(geometry_of(*result), (std::vector<Geometry>{{64, 64, 64, 64}}));
}

// LongData has 401 bytes where 10 x 10 x 4 = 400 are due. The two overflow cases have no data, and
// their sizes would wrap to 0 in 32 bits and seem to match. LengthCheckedBeforeSize breaks both
// rules, and the length message wins. Zero sizes agree with empty data and pass both checks, so
// the library refuses them; a width of 65535 also passes, but exceeds libjpeg's own limit of
// 65500.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeErrorTest,
    ::testing::Values(
        ErrorCase{"ShortData", 128, 128, 128 * 128 * 4 - 1, "tamaño de imagen incoherente"},
        ErrorCase{"LongData", 10, 10, 401, "tamaño de imagen incoherente"},
        ErrorCase{"LengthCheckedBeforeSize", 65536, 1, 4, "tamaño de imagen incoherente"},
        ErrorCase{"ProductOverflowsThirtyTwoBits", 65536, 65536, 0,
                  "tamaño de imagen incoherente"},
        ErrorCase{"RowOverflowsThirtyTwoBits", 0x40000000, 1, 0, "tamaño de imagen incoherente"},
        ErrorCase{"TooWide", 65536, 1, 65536 * 4, "imagen demasiado grande para JPEG"},
        ErrorCase{"TooHigh", 1, 65536, 65536 * 4, "imagen demasiado grande para JPEG"},
        ErrorCase{"ZeroWidth", 0, 128, 0, ""}, ErrorCase{"ZeroHeight", 128, 0, 0, ""},
        ErrorCase{"BeyondTheJpegLimit", 65535, 1, 65535 * 4, ""}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tervalo::core
