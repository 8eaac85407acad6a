#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "late_keymap_reader.hpp"
#include "test_window.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::platform::x11 {
namespace {

using proto::MouseButtonKind;
namespace in = proto::input;
using testing::eventually;
using testing::TypedKey;
using testing::LateKeymapReader;
using testing::TestWindow;
using tervalo::testing::PointerPosition;
using tervalo::testing::XvfbServer;

// Linux key codes become X keycodes by adding 8: KEY_A is 30, so its keycode is 38.
constexpr xcb_keycode_t kKeycodeA = KEY_A + 8;
constexpr xcb_keycode_t kKeycodeShiftLeft = KEY_LEFTSHIFT + 8;

// Longer than the slowest test client takes to read a key under its mapping.
constexpr std::chrono::milliseconds kSettle{500};

struct Injection : ::testing::Test {
  void SetUp() override {
    auto started = XvfbServer::start({.width = 3840, .height = 1080});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    window = std::make_unique<TestWindow>(server->display_name());
    platform = make_x11_platform({.display = server->display_name(), .text_settle = kSettle});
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

xcb_keysym_t keysym(char32_t cp) { return cp < 0x100 ? cp : 0x01000000 | cp; }

std::vector<unsigned long> keysyms(const std::u32string& text) {
  std::vector<unsigned long> syms;
  for (char32_t cp : text) syms.push_back(keysym(cp));
  return syms;
}

std::vector<unsigned long> looked_up(const std::vector<TypedKey>& presses) {
  std::vector<unsigned long> syms;
  for (const auto& p : presses) syms.push_back(p.keysym);
  return syms;
}

TEST_F(Injection, UnicodeTextGoesThroughSpareKeysThatKeepTheirSymbol) {
  LateKeymapReader reader(server->display_name(), std::chrono::milliseconds(0));
  ASSERT_TRUE(reader.ok());
  inject(in::Text{"añ€😀a"});
  auto typed = reader.presses(5);
  ASSERT_EQ(looked_up(typed), keysyms(U"añ€😀a"));
  EXPECT_EQ(typed.front().keycode, typed.back().keycode);  // a repeated character reuses its key
  const auto notices = reader.mapping_notices();
  inject(in::Text{"ñ"});
  typed = reader.presses(6);
  ASSERT_EQ(typed.size(), 6U);
  EXPECT_EQ(typed[5], typed[1]);                   // the same key, still holding the symbol...
  EXPECT_EQ(reader.mapping_notices(), notices);    // ...so the key map did not change again
}

TEST_F(Injection, TextReachesAClientThatTakesInTheKeyMapLate) {
  LateKeymapReader reader(server->display_name(), std::chrono::milliseconds(200));
  ASSERT_TRUE(reader.ok());
  inject(in::Text{"ñé€ü¿"});
  EXPECT_EQ(looked_up(reader.presses(5)), keysyms(U"ñé€ü¿"));
}

TEST_F(Injection, WithMoreCharactersThanSpareKeysTheLeastRecentlyUsedIsRemapped) {
  // A key map with only its three highest keycodes free.
  const auto* setup = xcb_get_setup(window->connection());
  const xcb_keycode_t last = setup->max_keycode;
  std::vector<xcb_keysym_t> map(last - setup->min_keycode + 1, 0xFFFFFF);
  std::fill(map.end() - 3, map.end(), 0);
  window->map_keys(setup->min_keycode, map);
  platform = make_x11_platform({.display = server->display_name(), .text_settle = kSettle});

  LateKeymapReader reader(server->display_name(), std::chrono::milliseconds(0));
  ASSERT_TRUE(reader.ok());
  inject(in::Text{"ñéüñ¿"});
  const auto typed = reader.presses(5);
  ASSERT_EQ(looked_up(typed), keysyms(U"ñéüñ¿"));
  std::vector<unsigned> codes;
  for (const auto& p : typed) codes.push_back(p.keycode);
  for (auto code : codes) EXPECT_GE(code, last - 2U);
  EXPECT_NE(codes[0], codes[1]);
  EXPECT_NE(codes[0], codes[2]);
  EXPECT_NE(codes[1], codes[2]);
  EXPECT_EQ(codes[3], codes[0]);  // ñ kept its key
  EXPECT_EQ(codes[4], codes[1]);  // é had gone longest unused
  EXPECT_EQ(window->keysym_of(codes[0]), keysym(U'ñ'));
  EXPECT_EQ(window->keysym_of(codes[1]), keysym(U'¿'));
  EXPECT_EQ(window->keysym_of(codes[2]), keysym(U'ü'));
}

TEST_F(Injection, AKeyAnotherProgramMapsIsLeftToIt) {
  LateKeymapReader reader(server->display_name(), std::chrono::milliseconds(0));
  ASSERT_TRUE(reader.ok());
  inject(in::Text{"ñ"});
  const auto first = reader.presses(1);
  ASSERT_EQ(looked_up(first), keysyms(U"ñ"));
  const auto taken = static_cast<xcb_keycode_t>(first[0].keycode);
  window->map_keys(taken, {'x'});
  inject(in::Text{"ñ"});
  const auto typed = reader.presses(2);
  ASSERT_EQ(looked_up(typed), keysyms(U"ññ"));
  EXPECT_NE(typed[1].keycode, taken);
  EXPECT_EQ(window->keysym_of(taken), xcb_keysym_t{'x'});
}

TEST_F(Injection, TheEndOfASessionClearsTheTextKeysOnceClientsHadTimeToReadThem) {
  struct Ending {
    const char* name;
    std::function<void(Injection&)> end;
  };
  const Ending endings[] = {
      {"ReleaseAll", [](Injection& t) { t.inject(in::ReleaseAll{}); }},
      {"last sender gone", [](Injection& t) { t.platform.reset(); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    if (!platform) platform = make_x11_platform({.display = server->display_name(), .text_settle = kSettle});
    LateKeymapReader reader(server->display_name(), std::chrono::milliseconds(100));
    ASSERT_TRUE(reader.ok());
    inject(in::Text{"ñé"});
    ending.end(*this);
    const auto typed = reader.presses(2);
    ASSERT_EQ(looked_up(typed), keysyms(U"ñé"));
    EXPECT_TRUE(eventually([&] {
      return window->keysym_of(static_cast<xcb_keycode_t>(typed[0].keycode)) == 0 &&
             window->keysym_of(static_cast<xcb_keycode_t>(typed[1].keycode)) == 0;
    }));
  }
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
