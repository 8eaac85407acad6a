/*
 * Runs a host session against a real X server started for the test and follows colours from the
 * screen to the viewer. Three rectangles are painted, the session captures and sends them, and the
 * first frame is decoded with TurboJPEG and sampled at one point in each rectangle.
 */
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::core {
namespace {

using testing::Connection;
using testing::HostSide;
namespace msg = proto::session;

struct Rgb {
  int r, g, b;
};

// The whole tile decoded to RGB.
std::vector<std::uint8_t> decode(const proto::Tile& tile) {
  tjhandle handle = tjInitDecompress();
  std::vector<std::uint8_t> rgb(std::size_t{tile.w} * tile.h * 3);
  // A pitch of 0 means rows without padding, which pixel() relies on.
  const int rc = tjDecompress2(handle, tile.jpeg.data(), static_cast<unsigned long>(tile.jpeg.size()), rgb.data(),
                               static_cast<int>(tile.w), 0, static_cast<int>(tile.h), TJPF_RGB, 0);
  tjDestroy(handle);
  // An empty buffer tells the caller that decoding failed.
  if (rc != 0) rgb.clear();
  return rgb;
}

Rgb pixel(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // For width 320, the point (60, 100) starts at byte (100 * 320 + 60) * 3 = 96180.
  const std::size_t at = (std::size_t{y} * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

void expect_near(Rgb got, Rgb want, const char* where) {
  // JPEG is lossy, so each channel may be off by up to 24.
  EXPECT_NEAR(got.r, want.r, 24) << where;
  EXPECT_NEAR(got.g, want.g, 24) << where;
  EXPECT_NEAR(got.b, want.b, 24) << where;
}

TEST(X11HostSession, ViewerDecodesTheColoursOnTheScreen) {
  auto xvfb = tervalo::testing::XvfbServer::start({320, 240});
  ASSERT_TRUE(xvfb) << xvfb.error();
  auto& x = **xvfb;
  // The three rectangles cover all 320x240 pixels.
  ASSERT_TRUE(x.fill_rect(0, 0, 160, 240, 0xD02020));
  ASSERT_TRUE(x.fill_rect(160, 0, 160, 120, 0x2040E0));
  ASSERT_TRUE(x.fill_rect(160, 120, 160, 120, 0x20C040));

  rt::Runtime runtime{3, 2};
  HostSide host(runtime, testing::test_config(), platform::x11::make_x11_platform({.display = x.display_name()}));
  Connection c(host);
  const proto::HostInfo info = c.open();
  ASSERT_EQ(info.displays.size(), 1U);
  EXPECT_EQ(info.displays[0].width, 320U);
  EXPECT_EQ(info.displays[0].height, 240U);

  auto frame = c.next_of<msg::Frame>();
  ASSERT_TRUE(frame);
  const proto::VideoFrame& f = frame->frame;
  // The first frame must be a keyframe with one tile covering the whole screen, so tile and screen
  // coordinates coincide below.
  EXPECT_EQ(f.seq, 1U);
  EXPECT_TRUE(f.keyframe);
  ASSERT_EQ(f.width, 320U);
  ASSERT_EQ(f.height, 240U);
  ASSERT_EQ(f.tiles.size(), 1U);
  const proto::Tile& tile = f.tiles[0];
  EXPECT_EQ(tile.x, 0U);
  EXPECT_EQ(tile.y, 0U);
  ASSERT_EQ(tile.w, 320U);
  ASSERT_EQ(tile.h, 240U);
  const auto rgb = decode(tile);
  ASSERT_FALSE(rgb.empty());
  // Each sample lies at least 80 pixels from a colour boundary, out of reach of JPEG blurring at
  // the edges.
  expect_near(pixel(rgb, 320, 60, 100), {0xD0, 0x20, 0x20}, "left half");
  expect_near(pixel(rgb, 320, 240, 40), {0x20, 0x40, 0xE0}, "top right");
  expect_near(pixel(rgb, 320, 240, 200), {0x20, 0xC0, 0x40}, "bottom right");
}

}  // namespace
}  // namespace tervalo::core
