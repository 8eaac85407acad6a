/*
 * Drives the whole input path against the real desktop: events go in through the platform and are
 * checked by the messages a test window receives or by the pointer's position. Because the events
 * arrive on the window's queue some time after inject() returns, each test first waits for the
 * last message it expects and only then examines what came before. These tests move the real
 * pointer and press real keys, so other input during a run can disturb them.
 */
#include <gtest/gtest.h>

#include "tervalo/platform/win32/win32_platform.hpp"
#include "test_window.hpp"

namespace tervalo::platform::win32 {
namespace {

namespace in = proto::input;
using testing::scan_of;
using testing::Seen;
using testing::TestWindow;

// The record's real injector: events go through the injection thread to SendInput.
struct WinInput : ::testing::Test {
  // Declared first because making the platform sets DPI awareness, which has to happen before the
  // window exists; `display` also needs it.
  std::shared_ptr<Platform> platform = make_win32_platform();
  TestWindow window{{200, 150, 600, 450}};
  proto::DisplayInfo display = [&] {
    auto list = platform->screen_backend.lock()->list_displays();
    return list ? list->front() : proto::DisplayInfo{};
  }();

  void inject(const proto::InputEvent& e, std::uint32_t fw = 0, std::uint32_t fh = 0) {
    ASSERT_TRUE(platform->input_backend.lock()->inject(display, fw, fh, e));
  }

  // Places the pointer over the window's middle, as the viewer would.
  void point_at_window() {
    inject(in::MouseMove{400, 300});
    // Buttons and wheel go to whatever lies under the pointer, so wait until it has really
    // arrived.
    window.pump_until([] {
      POINT p;
      return GetCursorPos(&p) && p.x == 400 && p.y == 300;
    });
  }

  // Waits for at least `count` messages; tests that need an exact number check it afterwards.
  bool saw(UINT message, std::size_t count) {
    return window.pump_until([&] { return window.of(message).size() >= count; });
  }
};

TEST_F(WinInput, MouseMoveLandsWhereThePointerMappingSays) {
  ASSERT_GT(display.width, 0U);
  struct Case {
    std::int32_t x, y;
    std::uint32_t fw, fh;
    POINT expected;
  };
  const LONG w = static_cast<LONG>(display.width);
  const LONG h = static_cast<LONG>(display.height);
  // A frame half the display's size doubles coordinates. On 1920 x 1080 the second case sends 479,
  // 269 and expects 958, 538. In the third, -5 becomes 0 and 99999 becomes the last frame row,
  // 539, which lands on 1078, that is h - 2.
  const Case cases[] = {
      {123, 45, 0, 0, {123, 45}},                          // zero frame: one to one
      {w / 4 - 1, h / 4 - 1, display.width / 2, display.height / 2, {(w / 4 - 1) * 2, (h / 4 - 1) * 2}},
      {-5, 99999, display.width / 2, display.height / 2, {0, h - 2}},  // clamped into the frame
  };
  for (const auto& c : cases) {
    inject(in::MouseMove{c.x, c.y}, c.fw, c.fh);
    POINT p{};
    EXPECT_TRUE(window.pump_until([&] { return GetCursorPos(&p) && p.x == c.expected.x && p.y == c.expected.y; }))
        << c.x << "," << c.y << " gave " << p.x << "," << p.y;
  }
}

TEST_F(WinInput, KeysGoByScanCodeOrVirtualKeyAndReachTheFocusedWindow) {
  inject(in::Key{"KeyA", true});
  inject(in::Key{"KeyA", false});
  inject(in::Key{"ArrowLeft", true});  // extended
  inject(in::Key{"ArrowLeft", false});
  inject(in::Key{"Pause", true});      // by virtual key
  inject(in::Key{"Pause", false});
  // The third release is the last event sent, so by then all the presses have arrived as well.
  ASSERT_TRUE(saw(WM_KEYUP, 3));
  const auto downs = window.of(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 3U);
  EXPECT_EQ(scan_of(downs[0]), 0x1EU);
  // The E0 prefix marks the extended key; plain 0x4B would be the 4 on the numeric pad.
  EXPECT_EQ(scan_of(downs[1]), 0xE04BU);
  EXPECT_EQ(downs[2].wparam, VK_PAUSE);
  if (!testing::running_on_wine()) {
    EXPECT_EQ(downs[0].wparam, 'A');
    EXPECT_EQ(downs[1].wparam, VK_LEFT);
    EXPECT_EQ(window.of(WM_CHAR).size(), 1U);  // 'a', from the A key alone
  }
}

TEST_F(WinInput, UnicodeTextArrivesAsItsCharacters) {
  // Six UTF-16 units, as the emoji takes a surrogate pair; each unit arrives as its own WM_CHAR.
  const std::wstring expected = L"aÑ€\U0001F600\r";
  inject(in::Text{"aÑ€😀\r"});
  ASSERT_TRUE(saw(WM_CHAR, expected.size()));
  std::wstring got;
  for (const auto& s : window.of(WM_CHAR)) {
    got.push_back(static_cast<wchar_t>(s.wparam));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(WinInput, ButtonsAndWheelGoToTheWindowUnderThePointer) {
  point_at_window();
  inject(in::MouseButton{proto::MouseButtonKind::Left, true});
  inject(in::MouseButton{proto::MouseButtonKind::Left, false});
  inject(in::Wheel{0, 2});    // two steps down
  inject(in::Wheel{0, -50});  // twenty steps up
  ASSERT_TRUE(saw(WM_LBUTTONUP, 1));
  ASSERT_TRUE(saw(WM_MOUSEWHEEL, 2));
  EXPECT_EQ(window.of(WM_LBUTTONDOWN).size(), 1U);
  const auto wheels = window.of(WM_MOUSEWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wparam), -240);
  // Fifty steps were asked for but 20 * 120 = 2400 arrives. The sink multiplies without a limit,
  // so the cap is applied before it.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[1].wparam), 2400);
}

TEST_F(WinInput, ReleaseAllLetsGoOfKeysLastFirstThenButtons) {
  point_at_window();
  inject(in::Key{"ShiftLeft", true});
  inject(in::Key{"KeyA", true});
  inject(in::MouseButton{proto::MouseButtonKind::Left, true});
  ASSERT_TRUE(saw(WM_LBUTTONDOWN, 1));
  // Drops the presses, so that what is seen from here on comes from ReleaseAll.
  window.forget();
  inject(in::ReleaseAll{});
  ASSERT_TRUE(saw(WM_LBUTTONUP, 1));
  std::vector<Seen> ups;
  // Other messages may arrive in between, so only the releases are kept, in order of arrival.
  for (const auto& s : window.seen()) {
    if (s.message == WM_KEYUP || s.message == WM_LBUTTONUP) {
      ups.push_back(s);
    }
  }
  ASSERT_EQ(ups.size(), 3U);
  EXPECT_EQ(scan_of(ups[0]), 0x1EU);  // KeyA
  EXPECT_EQ(scan_of(ups[1]), 0x2AU);  // ShiftLeft
  EXPECT_EQ(ups[2].message, static_cast<UINT>(WM_LBUTTONUP));
  // The high bit means held down now; this asks the system's own key state, not just the window's
  // messages.
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
}

}  // namespace
}  // namespace tervalo::platform::win32
