/*
 * Runs the screen backend against private Xvfb servers and compares its monitor list and captured
 * pixels with rectangles painted at known places. SplitScreen covers several monitors, where root
 * coordinates, list order and monitor origin differ. The later tests start plain servers to check
 * shared memory against plain capture, the independence of captured frames, and the loss of the
 * server. Failures must come back as error values.
 */
#include <gtest/gtest.h>

#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::platform::x11 {
namespace {

using tervalo::testing::XvfbOptions;
using tervalo::testing::XvfbServer;

// ASSERT macros need a function returning void, so this records the failure and returns null.
// Callers must check the pointer before using it.
std::unique_ptr<XvfbServer> start_server(XvfbOptions options) {
  auto server = XvfbServer::start(options);
  if (!server) {
    ADD_FAILURE() << server.error();
    return nullptr;
  }
  return std::move(*server);
}

// Bytes of the pixel at (x, y) of a frame whose rows follow one another unpadded.
std::array<std::uint8_t, 3> bgr_at(const RgbaFrame& f, std::uint32_t x, std::uint32_t y) {
  // Widening y before the multiplication keeps the offset from overflowing 32 bits. The fourth
  // byte of each pixel is padding and is left out of the result.
  const std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.data[at], f.data[at + 1], f.data[at + 2]};
}

// A 3840x1080 screen at 144 dpi split into three monitors, none primary, in this server order:
// "  " over the right half, "Izquierda" left of the screen (negative x), "Centro" over the left half.
struct SplitScreen : ::testing::Test {
  void SetUp() override {
    server = start_server({.width = 3840, .height = 1080, .dpi = 144});
    ASSERT_TRUE(server);
    // The geometry reads pixels/millimetres per axis, then the offset. This monitor takes the
    // server's output `screen`, which replaces the automatic monitor of that output, so the list
    // ends up with three entries and not four.
    ASSERT_EQ(server->run("xrandr --setmonitor '  ' 1920/338x1080/190+1920+0 screen"), 0);
    ASSERT_EQ(server->run("xrandr --setmonitor Izquierda 1920/338x1080/190+-1920+0 none"), 0);
    ASSERT_EQ(server->run("xrandr --setmonitor Centro 1920/338x1080/190+0+0 none"), 0);
    screen = make_x11_screen({.display = server->display_name()});
  }
  // Declared before the screen so that it is destroyed after it: the backend goes while its server
  // still runs.
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<Screen> screen;
};

TEST_F(SplitScreen, ListsMonitorsWithNamesGeometryPrimaryAndScale) {
  auto list = screen->list_displays();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3U);
  const auto& right = (*list)[0];
  EXPECT_EQ(right.name, "Pantalla 1");
  EXPECT_EQ(right.index, 0);
  EXPECT_EQ(right.x, 1920);
  EXPECT_EQ(right.width, 1920U);
  EXPECT_EQ(right.height, 1080U);
  // No monitor was marked primary, so the first in server order gets the flag, although it is not
  // the one at the origin.
  EXPECT_TRUE(right.primary);
  EXPECT_FLOAT_EQ(right.scale, 1.5F);
  EXPECT_EQ((*list)[1].name, "Izquierda");
  EXPECT_EQ((*list)[1].x, -1920);
  EXPECT_FALSE((*list)[1].primary);
  EXPECT_EQ((*list)[2].name, "Centro");
  EXPECT_EQ((*list)[2].index, 2);
}

TEST_F(SplitScreen, CaptureHoldsTheMonitorsPixelsAsBgrx) {
  // Painting uses root coordinates, while a frame starts at its monitor's corner, so root x 2020
  // is frame x 100. The rectangle covers x 100 to 129 and y 200 to 239; the probes below take its
  // first and last pixels and the neighbours just outside.
  ASSERT_TRUE(server->fill_rect(1920 + 100, 200, 30, 40, 0xFF0000));  // red, on the right monitor
  ASSERT_TRUE(server->fill_rect(5, 6, 2, 2, 0x00FF00));                // green, on the left half
  RgbaFrame frame;
  ASSERT_TRUE(screen->capture_display_into(0, frame));
  EXPECT_EQ(frame.width, 1920U);
  EXPECT_EQ(frame.height, 1080U);
  EXPECT_EQ(frame.layout, PixelLayout::Bgrx);
  EXPECT_EQ(frame.data.size(), 1920U * 1080U * 4U);
  using Px = std::array<std::uint8_t, 3>;
  EXPECT_EQ(bgr_at(frame, 100, 200), (Px{0x00, 0x00, 0xFF}));
  EXPECT_EQ(bgr_at(frame, 129, 239), (Px{0x00, 0x00, 0xFF}));
  EXPECT_EQ(bgr_at(frame, 130, 239), (Px{0x00, 0x00, 0x00}));
  EXPECT_EQ(bgr_at(frame, 129, 240), (Px{0x00, 0x00, 0x00}));
  EXPECT_EQ(bgr_at(frame, 99, 200), (Px{0x00, 0x00, 0x00}));

  // Index 2 is the monitor at the root's origin, so no shift applies. The 2x2 square at (5, 6)
  // ends at (6, 7), and (7, 7) is already background.
  auto left = screen->capture_display(2);
  ASSERT_TRUE(left);
  EXPECT_EQ(bgr_at(*left, 6, 7), (Px{0x00, 0xFF, 0x00}));
  EXPECT_EQ(bgr_at(*left, 7, 7), (Px{0x00, 0x00, 0x00}));
}

TEST_F(SplitScreen, IndexPastTheListCapturesTheFirstMonitor) {
  // The blue pixel is the top-left corner of monitor 0. It tells that monitor apart from "Centro",
  // whose corner is at root (0, 0) and stays black.
  ASSERT_TRUE(server->fill_rect(1920, 0, 1, 1, 0x0000FF));
  auto frame = screen->capture_display(7);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 1920U);
  EXPECT_EQ(bgr_at(*frame, 0, 0), (std::array<std::uint8_t, 3>{0xFF, 0x00, 0x00}));
}

TEST_F(SplitScreen, MonitorOutsideTheRootFailsAsAValue) {
  // Monitor 1 spans x -1920 to -1, wholly outside the root window, so there are no pixels to read.
  auto frame = screen->capture_display(1);
  ASSERT_FALSE(frame);
  EXPECT_FALSE(frame.error().empty());
  EXPECT_TRUE(screen->capture_display(0));  // the connection survives the refused request
}

TEST(X11Screen, SharedMemoryAndPlainCaptureAgreeAndReuseTheBuffer) {
  auto server = start_server({.width = 640, .height = 480});
  ASSERT_TRUE(server);
  // Three different colour bytes make a swapped channel visible: 0x123456 must read back as 56,
  // 34, 12.
  ASSERT_TRUE(server->fill_rect(10, 10, 300, 100, 0x123456));
  auto shm = make_x11_screen({.display = server->display_name()});
  auto plain = make_x11_screen({.display = server->display_name(), .use_shm = false});
  RgbaFrame a;
  RgbaFrame b;
  ASSERT_TRUE(shm->capture_display_into(0, a));
  const auto* buffer = a.data.data();
  ASSERT_TRUE(shm->capture_display_into(0, a));
  EXPECT_EQ(a.data.data(), buffer);  // same size: the same buffer
  ASSERT_TRUE(plain->capture_display_into(0, b));
  EXPECT_EQ(a.data.size(), 640U * 480U * 4U);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(bgr_at(a, 10, 10), (std::array<std::uint8_t, 3>{0x56, 0x34, 0x12}));
}

// Captures land in memory shared with the server; a copy or a second frame must never share it.
TEST(X11Screen, CapturedPixelsStayPutWhenCopiedRecapturedOrOutlivingTheScreen) {
  using Px = std::array<std::uint8_t, 3>;
  auto server = start_server({.width = 64, .height = 48});
  ASSERT_TRUE(server);
  auto screen = make_x11_screen({.display = server->display_name()});
  ASSERT_TRUE(server->fill_rect(0, 0, 64, 48, 0x112233));
  RgbaFrame first;
  ASSERT_TRUE(screen->capture_display_into(0, first));
  // Taken before `first` is captured again, so the copy must keep the old colour while `first`
  // moves on to the new one.
  const RgbaFrame copy = first;
  ASSERT_TRUE(server->fill_rect(0, 0, 64, 48, 0x445566));
  ASSERT_TRUE(screen->capture_display_into(0, first));
  RgbaFrame second;
  // Captures `second` twice, with a repaint in between, while `first` is still held. If the two
  // frames shared memory, the repaint would show up in `first` too.
  ASSERT_TRUE(screen->capture_display_into(0, second));
  ASSERT_TRUE(server->fill_rect(0, 0, 64, 48, 0x778899));
  ASSERT_TRUE(screen->capture_display_into(0, second));
  EXPECT_EQ(bgr_at(copy, 1, 1), (Px{0x33, 0x22, 0x11}));
  EXPECT_EQ(bgr_at(first, 1, 1), (Px{0x66, 0x55, 0x44}));
  EXPECT_EQ(bgr_at(second, 1, 1), (Px{0x99, 0x88, 0x77}));
  // With the backend and the server both gone, the last pixel of the 64x48 frame must still be
  // readable, so the frame has to keep its own memory alive.
  screen.reset();
  server.reset();
  EXPECT_EQ(bgr_at(first, 63, 47), (Px{0x66, 0x55, 0x44}));
}

TEST(X11Screen, SingleMonitorOfAPlainServer) {
  auto server = start_server({.width = 800, .height = 600, .dpi = 96});
  ASSERT_TRUE(server);
  // The temporary screen is gone after this statement, so the entries read below must not depend
  // on it.
  auto list = make_x11_screen({.display = server->display_name()})->list_displays();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ((*list)[0].name, "screen");
  EXPECT_TRUE((*list)[0].primary);
  EXPECT_EQ((*list)[0].width, 800U);
  EXPECT_FLOAT_EQ((*list)[0].scale, 1.0F);
}

TEST(X11Screen, LostOrMissingServerIsAnErrorValue) {
  auto server = start_server({.width = 320, .height = 240});
  ASSERT_TRUE(server);
  auto screen = make_x11_screen({.display = server->display_name()});
  // A successful capture first, so that the next failure comes from losing a working connection
  // and not from never having had one.
  ASSERT_TRUE(screen->capture_display(0));
  server.reset();
  EXPECT_FALSE(screen->capture_display(0));
  // The next call opens a new connection; under parallel tests another server may hold the same
  // display number by then, so only its survival is checked.
  (void)screen->list_displays();
  auto missing = make_x11_screen({.display = ":4095"})->list_displays();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("servidor X"), std::string::npos);
}

}  // namespace
}  // namespace tervalo::platform::x11
