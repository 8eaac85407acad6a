/*
 * Injects input through the platform and observes the outcome from outside, with a TestWindow and
 * with the server's own pointer position. Injection is asynchronous: a true result does not mean
 * the event has arrived, so the tests poll for the effect before they judge it. The cases cover
 * coordinate mapping, buttons and wheel, keys, typed text, the release of held input and a server
 * that is lost or was never there.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "test_window.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::platform::x11 {
namespace {

using proto::MouseButtonKind;
namespace in = proto::input;
using testing::eventually;
using testing::TestWindow;
using tervalo::testing::PointerPosition;
using tervalo::testing::XvfbServer;

// Linux key codes become X keycodes by adding 8: KEY_A is 30, so its keycode is 38.
constexpr xcb_keycode_t kKeycodeA = KEY_A + 8;
constexpr xcb_keycode_t kKeycodeShiftLeft = KEY_LEFTSHIFT + 8;

struct Injection : ::testing::Test {
  void SetUp() override {
    auto started = XvfbServer::start({.width = 3840, .height = 1080});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    window = std::make_unique<TestWindow>(server->display_name());
    // A long hold of the temporary mapping lets the test read each typed symbol under it.
    platform = make_x11_platform({.display = server->display_name(), .text_settle = std::chrono::milliseconds(3000)});
  }

  // The strong reference from lock() lasts only for this statement, so the fixture never keeps the
  // backend alive. A failed ASSERT here leaves only the helper; the test itself goes on.
  void inject(const proto::InputEvent& e, std::uint32_t fw = 0, std::uint32_t fh = 0) {
    ASSERT_TRUE(platform->input_backend.lock()->inject(right, fw, fh, e));
  }

  // Members are destroyed in reverse order: the platform first, then the window, and the server
  // last.
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<TestWindow> window;
  std::shared_ptr<Platform> platform;
  // The right half of the 3840-pixel screen, so expected pointer positions are shifted by 1920.
  proto::DisplayInfo right{.index = 0, .name = "", .x = 1920, .y = 0, .width = 1920, .height = 1080};
};

TEST_F(Injection, PointerLandsWhereTheFrameMapsIt) {
  // The frame is half the display's size: 959 * 2 + 1920 = 3838 and 539 * 2 = 1078.
  inject(in::MouseMove{959, 539}, 960, 540);
  EXPECT_TRUE(eventually([&] { return server->pointer_position() == PointerPosition{3838, 1078}; }));
  // A negative x is clamped to the display's left edge instead of spilling onto the left half.
  inject(in::MouseMove{-5, 100}, 960, 540);
  EXPECT_TRUE(eventually([&] { return server->pointer_position() == PointerPosition{1920, 200}; }));
  inject(in::MouseMove{10, 20});  // no frame size: one to one
  EXPECT_TRUE(eventually([&] { return server->pointer_position() == PointerPosition{1930, 20}; }));
}

TEST_F(Injection, ButtonsAndWheelArriveAsXButtons) {
  inject(in::MouseMove{100, 100});
  inject(in::MouseButton{MouseButtonKind::Left, true});
  // Seen before the release is sent, which shows that the button stays down between the two
  // events.
  EXPECT_TRUE(eventually([&] { return (window->pointer_mask() & XCB_BUTTON_MASK_1) != 0; }));
  inject(in::MouseButton{MouseButtonKind::Left, false});
  for (auto b : {MouseButtonKind::Right, MouseButtonKind::Middle, MouseButtonKind::Back, MouseButtonKind::Forward}) {
    inject(in::MouseButton{b, true});
    inject(in::MouseButton{b, false});
  }
  // Vertical steps come before horizontal ones, and 50 is cut to 20.
  inject(in::Wheel{-3, 50});
  std::vector<int> presses;
  EXPECT_TRUE(window->watch([&](const xcb_generic_event_t& e) {
    // The mask strips the bit that marks events sent by another client. Releases are not counted.
    if ((e.response_type & 0x7F) == XCB_BUTTON_PRESS) {
      presses.push_back(reinterpret_cast<const xcb_button_press_event_t&>(e).detail);
    }
    return presses.size() == 5 + 20 + 3;
  }));
  // X numbers the buttons left 1, middle 2, right 3, back 8 and forward 9; the order is the one
  // they were injected in.
  std::vector<int> expected = {1, 3, 2, 8, 9};
  expected.insert(expected.end(), 20, 5);  // down, at most 20 steps
  expected.insert(expected.end(), 3, 6);   // then left
  EXPECT_EQ(presses, expected);
}

TEST_F(Injection, KeyReachesTheFocusedWindow) {
  inject(in::Key{"KeyA", true});
  inject(in::Key{"KeyA", false});
  std::vector<std::pair<int, int>> seen;
  EXPECT_TRUE(window->watch([&](const xcb_generic_event_t& e) {
    const int type = e.response_type & 0x7F;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      // Press and release events share one structure in xcb, so this cast serves both.
      seen.emplace_back(type, reinterpret_cast<const xcb_key_press_event_t&>(e).detail);
    }
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{XCB_KEY_PRESS, kKeycodeA}, {XCB_KEY_RELEASE, kKeycodeA}}));
}

TEST_F(Injection, UnicodeTextGoesThroughSpareKeysThatAreClearedAfterwards) {
  // The same text as code points, so its size is the number of key presses to expect: five.
  const std::u32string typed = U"añ€😀a";
  inject(in::Text{"añ€😀a"});
  std::vector<xcb_keysym_t> syms;
  std::vector<xcb_keycode_t> codes;
  EXPECT_TRUE(window->watch([&](const xcb_generic_event_t& e) {
    if ((e.response_type & 0x7F) == XCB_KEY_PRESS) {
      const auto code = reinterpret_cast<const xcb_key_press_event_t&>(e).detail;
      codes.push_back(code);
      // Must be read while the temporary mapping is held; after that the key has no symbol.
      syms.push_back(window->keysym_of(code));
    }
    return syms.size() == typed.size();
  }));
  std::vector<xcb_keysym_t> expected;
  for (char32_t cp : typed) {
    // Below 0x100 the keysym equals the code point, so ñ is 0xF1. Above it the Unicode flag is
    // added: € (U+20AC) becomes 0x010020AC.
    expected.push_back(cp < 0x100 ? cp : 0x01000000 | cp);
  }
  EXPECT_EQ(syms, expected);
  EXPECT_EQ(codes.front(), codes.back());  // a repeated character reuses its key
  // The default limit of ten seconds leaves room for the three-second hold to end. Even the plain
  // "a" must be cleared, so it too was typed through a spare key.
  EXPECT_TRUE(eventually([&] {
    for (auto code : codes) {
      if (window->keysym_of(code) != 0) return false;
    }
    return true;
  }));
}

TEST_F(Injection, EverythingHeldIsReleasedWhenTheLastSenderGoes) {
  inject(in::MouseMove{100, 100});
  inject(in::Key{"ShiftLeft", true});
  inject(in::Key{"KeyA", true});
  inject(in::MouseButton{MouseButtonKind::Left, true});
  // Without waiting for all three to be down, the checks after the reset could pass just because
  // nothing had been pressed yet.
  ASSERT_TRUE(eventually([&] {
    return window->key_held(kKeycodeShiftLeft) && window->key_held(kKeycodeA) &&
           (window->pointer_mask() & XCB_BUTTON_MASK_1) != 0;
  }));
  platform.reset();  // the record held the last sending end
  // Checked at once, without polling: the releases must have reached the server by the time the
  // reset returns.
  EXPECT_FALSE(window->key_held(kKeycodeShiftLeft));
  EXPECT_FALSE(window->key_held(kKeycodeA));
  EXPECT_EQ(window->pointer_mask() & XCB_BUTTON_MASK_1, 0);
}

TEST_F(Injection, ReleaseAllLetsGoAndSecureAttentionIsRefusedQuietly) {
  inject(in::Key{"ControlLeft", true});
  // This event and the unknown key below must both be accepted without effect. The ReleaseAll that
  // follows still works, so neither stops later events.
  inject(in::SecureAttention{});
  inject(in::Key{"NoSuchKey", true});
  ASSERT_TRUE(eventually([&] { return window->key_held(KEY_LEFTCTRL + 8); }));
  inject(in::ReleaseAll{});
  EXPECT_TRUE(eventually([&] { return !window->key_held(KEY_LEFTCTRL + 8); }));
}

TEST_F(Injection, AServerThatGoesAwayIsAnErrorNotASignal) {
  inject(in::MouseMove{1, 1});
  // Proves that the connection worked before the server is taken away.
  EXPECT_TRUE(eventually([&] { return server->pointer_position() == PointerPosition{1921, 1}; }));
  window.reset();
  server.reset();
  // Writing into the dead connection must not raise SIGPIPE and end the process.
  for (int i = 0; i < 20; ++i) inject(in::MouseMove{i, i});
  inject(in::Text{"adiós"});
  // Leaves time for the queued events to be written to the dead connection. There is nothing to
  // assert: the test passes if the process is still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(InjectionWithoutServer, EventsFailQuietlyAndTheThreadLives) {
  auto platform = make_x11_platform({.display = ":4095"});
  proto::DisplayInfo d{.index = 0, .name = "", .x = 0, .y = 0, .width = 10, .height = 10};
  for (int i = 0; i < 3; ++i) {
    // Accepting an event does not require a server. Repeating it shows that an earlier failed
    // delivery does not make later calls fail.
    EXPECT_TRUE(platform->input_backend.lock()->inject(d, 0, 0, in::MouseMove{1, 1}));
  }
}

}  // namespace
}  // namespace tervalo::platform::x11
