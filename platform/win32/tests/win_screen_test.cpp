/*
 * Tests the monitor list rules on made-up facts, then the real screen backend on the desktop. The
 * MonitorList tests call build_display_list directly, so failed queries can be played by leaving a
 * fact out. The WinScreen tests compare the backend with the system metrics and with a window
 * painted in known colours. That window lives on the test's own thread, so its messages must be
 * pumped while the capture is being checked.
 */
#include <gtest/gtest.h>

#include "tervalo/platform/win32/monitor_list.hpp"
#include "tervalo/platform/win32/win32_platform.hpp"
#include "test_window.hpp"

namespace tervalo::platform::win32 {
namespace {

using testing::TestWindow;

// The defaults describe a full HD monitor at the origin with 96 DPI, so a test spells out just the
// facts it is about.
MonitorFacts facts(std::optional<std::string> friendly, std::optional<std::string> device, std::optional<bool> primary,
                   DisplayMode mode = {0, 0, 1920, 1080}, std::optional<std::uint32_t> dpi = 96) {
  MonitorFacts m;
  m.friendly_name = std::move(friendly);
  m.device_name = std::move(device);
  m.primary = primary;
  m.dpi = dpi;
  m.mode = mode;
  return m;
}

// The device name stands in only for an absent friendly name. The third monitor has a friendly
// name that is blank, and gets its position, index 2 plus one, although its device name is usable.
TEST(MonitorList, NamesFallBackFromFriendlyToDeviceToPosition) {
  const MonitorFacts monitors[] = {
      facts(std::nullopt, "  ", std::nullopt),                         // no friendly name, blank device name
      facts("  Dell U2720Q", "\\\\.\\DISPLAY2", false),               // leading spaces kept
      facts(" \t\u00A0\u3000", "\\\\.\\DISPLAY3", false),             // Unicode white space only
      facts(std::nullopt, "\\\\.\\DISPLAY4", false),
      facts(std::nullopt, std::nullopt, false),
  };
  auto list = build_display_list(monitors);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5U);
  const char* names[] = {"Pantalla 1", "  Dell U2720Q", "Pantalla 3", "\\\\.\\DISPLAY4", "Pantalla 5"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*list)[i].name, names[i]) << i;
    EXPECT_EQ((*list)[i].index, i);
  }
  // GetMonitorInfoW failed for the first: it counts as primary.
  EXPECT_TRUE((*list)[0].primary);
  EXPECT_FALSE((*list)[1].primary);
}

TEST(MonitorList, GeometryScaleAndThePrimaryRule) {
  const MonitorFacts monitors[] = {
      facts("A", std::nullopt, false, {-1920, 0, 1920, 1080}, 144),
      facts("B", std::nullopt, false, {0, 0, 2560, 1440}, std::nullopt),  // DPI query failed
      facts("C", std::nullopt, std::nullopt, {2560, 0, 1280, 1024}),       // no monitor info, not the first
  };
  auto list = build_display_list(monitors);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].x, -1920);
  EXPECT_EQ((*list)[0].width, 1920U);
  // 144 DPI over 96 gives 1.5; the second monitor, without a DPI, falls back to 1.0.
  EXPECT_FLOAT_EQ((*list)[0].scale, 1.5F);
  EXPECT_FLOAT_EQ((*list)[1].scale, 1.0F);
  EXPECT_EQ((*list)[1].height, 1440U);
  // Neither reported primary: the first becomes it.
  EXPECT_TRUE((*list)[0].primary);
  EXPECT_FALSE((*list)[1].primary);
  EXPECT_FALSE((*list)[2].primary);
}

TEST(MonitorList, AMissingModeFailsTheWholeListAndNoMonitorIsAnError) {
  MonitorFacts broken = facts("B", std::nullopt, false);
  // The mode holds either a value or an error text, and that text must come out unchanged as the
  // error of the whole list.
  broken.mode = std::unexpected(std::string("EnumDisplaySettingsW ha fallado"));
  const MonitorFacts monitors[] = {facts("A", std::nullopt, true), broken};
  auto list = build_display_list(monitors);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "EnumDisplaySettingsW ha fallado");

  auto none = build_display_list({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoDisplayText);
}

// Wine shows one monitor: the X screen.
TEST(WinScreen, ListsWinesOneMonitorAtTheScreenSize) {
  auto screen = make_win_screen();
  auto list = screen->list_displays();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1U);
  const auto& d = list->front();
  EXPECT_EQ(d.index, 0);
  EXPECT_TRUE(d.primary);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(d.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  EXPECT_FLOAT_EQ(d.scale, 1.0F);
  EXPECT_FALSE(d.name.empty());
}

// The pixel at (x, y) of a B, G, R, X frame, as a COLORREF.
COLORREF pixel(const RgbaFrame& f, LONG x, LONG y) {
  // Rows follow each other without padding, four bytes a pixel: in a frame 1920 wide, (150, 95)
  // starts at (95 * 1920 + 150) * 4 = 730200.
  const std::size_t at = (static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)) * 4;
  return RGB(f.data[at + 2], f.data[at + 1], f.data[at]);
}

TEST(WinScreen, CapturesAPaintedWindowWithItsColoursInPlace) {
  TestWindow window({100, 60, 300, 200});
  auto screen = make_win_screen();
  auto list = screen->list_displays();
  // The window is 200 by 140, so each quadrant is 100 by 70 and the first centre is (100 + 50, 60
  // + 35) = (150, 95).
  ASSERT_TRUE(list) << list.error();
  // Centres of the quadrants: top left, top right, bottom right, bottom left.
  const POINT centres[4] = {{150, 95}, {250, 95}, {250, 165}, {150, 165}};
  RgbaFrame frame;
  // Captures anew on each call, as the paint may not have reached the screen yet. The frame
  // outlives the lambda, so the checks after the wait look at the last capture.
  auto painted = [&] {
    if (!screen->capture_display_into(0, frame)) {
      return false;
    }
    for (int i = 0; i < 4; ++i) {
      if (pixel(frame, centres[i].x, centres[i].y) != TestWindow::kQuadrants[i]) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(window.pump_until(painted));
  EXPECT_EQ(frame.layout, PixelLayout::Bgrx);
  EXPECT_EQ(frame.width, list->front().width);
  EXPECT_EQ(frame.height, list->front().height);
  EXPECT_EQ(frame.data.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
  EXPECT_EQ(frame.data[((95U * frame.width) + 150U) * 4 + 2], 255);  // red is the third byte
  EXPECT_EQ(frame.data[((95U * frame.width) + 150U) * 4 + 0], 0);
  // The window's edges land on its own pixels: one step outside is not the window.
  EXPECT_EQ(pixel(frame, 100, 60), TestWindow::kQuadrants[0]);
  // The right and bottom of a RECT are exclusive, so the window's last pixel is (299, 199), not
  // (300, 200).
  EXPECT_EQ(pixel(frame, 299, 199), TestWindow::kQuadrants[2]);
}

TEST(WinScreen, AnIndexPastTheMonitorsCapturesTheFirst) {
  auto screen = make_win_screen();
  auto first = screen->capture_display(0);
  auto seventh = screen->capture_display(7);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(seventh) << seventh.error();
  // Only sizes are compared: the captures are taken one after the other, and the desktop may
  // change in between.
  EXPECT_EQ(seventh->width, first->width);
  EXPECT_EQ(seventh->height, first->height);
  EXPECT_EQ(seventh->data.size(), static_cast<std::size_t>(seventh->width) * seventh->height * 4);
}

}  // namespace
}  // namespace tervalo::platform::win32
