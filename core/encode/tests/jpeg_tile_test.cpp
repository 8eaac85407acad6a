#include "tervalo/core/jpeg_tile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "encoder_test_support.hpp"
#include "tervalo/testing/scoped_env.hpp"

namespace tervalo::core {
namespace {

using platform::PixelLayout;

struct SamplingCase {
  int quality;
  int luma_factor;  // chroma is always 1x1
};

class JpegSamplingTest : public ::testing::TestWithParam<SamplingCase> {};

// Luma factors of 2 by 2 against chroma 1 by 1 mean one chroma sample for four pixels; 1 by 1
// keeps full chroma. The ASSERT lines stop the test before an empty result is dereferenced.
TEST_P(JpegSamplingTest, BaselineJfifWithChromaSubsampledBelowNinety) {
  const auto [quality, luma] = GetParam();
  const platform::RgbaFrame frame = test::make_picture(96, 80);
  const auto tile = encode_rect(frame, 0, 0, 96, 80, quality);
  ASSERT_TRUE(tile) << tile.error();
  const auto header = test::read_jpeg_header(tile->jpeg);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->sof_marker, 0xC0);
  EXPECT_TRUE(header->jfif);
  EXPECT_FALSE(header->restart_interval);
  ASSERT_EQ(header->components, 3);
  EXPECT_EQ(header->h_samp[0], luma);
  EXPECT_EQ(header->v_samp[0], luma);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(header->h_samp[c], 1);
    EXPECT_EQ(header->v_samp[c], 1);
  }
}

// 89 and 90 sit on either side of the switch in sampling, so moving the threshold by one in either
// direction fails a case.
INSTANTIATE_TEST_SUITE_P(Qualities, JpegSamplingTest,
                         ::testing::Values(SamplingCase{10, 2}, SamplingCase{89, 2},
                                           SamplingCase{90, 1}, SamplingCase{95, 1}));

// A rectangle read in place, at an odd offset, must encode exactly like the same pixels copied
// out into an image of their own.
TEST(EncodeRect, InPlaceRectangleEqualsCopiedRectangle) {
  for (const PixelLayout layout : {PixelLayout::Rgba, PixelLayout::Bgrx}) {
    const platform::RgbaFrame frame = test::make_picture(300, 200, layout, 3);
    // The first pixel starts at byte (21 * 300 + 37) * 4 = 25348. The odd width and height also
    // leave incomplete blocks at the right and bottom edges.
    const std::uint32_t x = 37, y = 21, w = 101, h = 53;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t r = 0; r < h; ++r) {
      const auto* row = frame.data.data() + ((std::size_t{y} + r) * frame.width + x) * 4;
      bytes.insert(bytes.end(), row, row + std::size_t{w} * 4);
    }
    // The copy's rows are 101 pixels apart instead of 300, so equal output shows that the row
    // stride is honoured.
    const platform::RgbaFrame copy{w, h, std::move(bytes), layout};
    const auto in_place = encode_rect(frame, x, y, w, h, 70);
    const auto copied = encode_rect(copy, 0, 0, w, h, 70);
    ASSERT_TRUE(in_place && copied);
    EXPECT_EQ(in_place->jpeg, copied->jpeg);
    // The tile must report its position in the source frame, not one relative to the rectangle.
    EXPECT_EQ((std::array{in_place->x, in_place->y, in_place->w, in_place->h}),
              (std::array{x, y, w, h}));
  }
}

struct FidelityCase {
  int quality;
  double min_psnr;
};

class JpegFidelityTest : public ::testing::TestWithParam<FidelityCase> {};

TEST_P(JpegFidelityTest, DecodesToTheRectangleWithinPsnr) {
  const auto [quality, min_psnr] = GetParam();
  // The source is Bgrx while the decoder delivers RGB, so swapped red and blue would show up as a
  // large error.
  const platform::RgbaFrame frame = test::make_picture(320, 240, PixelLayout::Bgrx, 5);
  const auto tile = encode_rect(frame, 64, 128, 200, 100, quality);
  ASSERT_TRUE(tile) << tile.error();
  const auto decoded = test::decode_jpeg(tile->jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 200);
  EXPECT_EQ(decoded->height, 100);
  // psnr gets the same origin, 64, 128, as the encoder; another origin would compare different
  // pixels.
  EXPECT_GE(test::psnr(*decoded, frame, 64, 128), min_psnr);
}

// The floors rise with quality: 28 dB allows a root mean square error of about 10 levels per
// channel, 39 dB only about 2.9.
INSTANTIATE_TEST_SUITE_P(Qualities, JpegFidelityTest,
                         ::testing::Values(FidelityCase{10, 28.0}, FidelityCase{50, 31.0},
                                           FidelityCase{85, 33.0}, FidelityCase{95, 39.0}));

TEST(EncodeRect, SameTilesFromRgbaAndBgrxOfOnePicture) {
  const platform::RgbaFrame rgba = test::make_picture(130, 70, PixelLayout::Rgba, 9);
  const platform::RgbaFrame bgrx = test::make_picture(130, 70, PixelLayout::Bgrx, 9);
  // Without differing input buffers, the equality below would prove nothing about layout handling.
  ASSERT_NE(rgba.data, bgrx.data);
  // One quality from each side of the sampling switch, so both subsampled and full chroma are
  // compared.
  for (const int quality : {50, 90}) {
    const auto a = encode_rect(rgba, 10, 5, 120, 60, quality);
    const auto b = encode_rect(bgrx, 10, 5, 120, 60, quality);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->jpeg, b->jpeg) << "quality " << quality;
  }
}

// TurboJPEG's compressor picks these up from the environment; the encoder must not.
TEST(EncodeRect, EnvironmentCannotChangeTheOutput) {
  const platform::RgbaFrame frame = test::make_picture(200, 120);
  const auto plain = encode_rect(frame, 0, 0, 200, 120, 75);
  ASSERT_TRUE(plain);
  const auto with_env = [&] {
    const testing::ScopedEnv optimize("TJ_OPTIMIZE", "1"), progressive("TJ_PROGRESSIVE", "1"),
        arithmetic("TJ_ARITHMETIC", "1"), restart("TJ_RESTART", "1");
    return encode_rect(frame, 0, 0, 200, 120, 75);
  }();
  ASSERT_TRUE(with_env);
  EXPECT_EQ(with_env->jpeg, plain->jpeg);
}

TEST(EncodeRect, ErrorsAreValues) {
  const platform::RgbaFrame frame = test::make_picture(64, 64);
  // The right edge would be 10 + 60 = 70, beyond the width of 64, though the size alone would fit.
  const auto outside = encode_rect(frame, 10, 0, 60, 64, 70);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "rectángulo fuera de la imagen");

  const auto empty = encode_rect(frame, 0, 0, 0, 64, 70);
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
  // The thread's compressor is still usable after a failure.
  EXPECT_TRUE(encode_rect(frame, 0, 0, 64, 64, 70));
}

}  // namespace
}  // namespace tervalo::core
