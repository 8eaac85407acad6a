#include <gtest/gtest.h>

#include "recording_sink.hpp"
#include "tervalo/platform/injection.hpp"

namespace tervalo::platform {
namespace {

using proto::DisplayInfo;
using proto::MouseButtonKind;
namespace in = proto::input;
using testing::SinkLog;
using Strings = std::vector<std::string>;

DisplayInfo display(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  DisplayInfo d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  return d;
}

// GoogleTest builds a new fixture for each test, so no held key, log line or created sink carries
// over.
struct ApplyEvent : ::testing::Test {
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
  InjectorState state;
  DisplayInfo screen = display(0, 0, 1920, 1080);

  ApplyEvent() { state.make_input_library = testing::recording_factory(log); }

  // The zero frame size means that coordinates go one to one onto the screen.
  std::expected<void, std::string> apply(const proto::InputEvent& e) { return apply_event(state, screen, 0, 0, e); }
};

// x and y lie in a frame of fw by fh; expected is the matching point on the desktop.
struct MapCase {
  DisplayInfo display;
  std::uint32_t fw, fh;
  std::int32_t x, y;
  DesktopPoint expected;
};

TEST(PointerMapping, ScalesClampsAndOffsets) {
  // Coordinates are limited to the frame, scaled by display over frame and then shifted by the
  // display's origin. In the first row 959 * 1920 / 960 = 1918, and 1918 - 1920 = -2. Limiting
  // comes before scaling: 5000 becomes 959 and so 1918, not 1919.
  const MapCase cases[] = {
      {display(-1920, 0, 1920, 1080), 960, 540, 959, 539, {-2, 1078}},  // left of the primary, half-size frame
      {display(0, 0, 1920, 1080), 960, 540, -5, -7, {0, 0}},             // negative clamps to 0
      {display(0, 0, 1920, 1080), 960, 540, 5000, 5000, {1918, 1078}},   // beyond: the last column and row
      {display(100, 50, 1280, 1024), 0, 0, 640, 512, {740, 562}},        // zero frame: one to one
      {display(0, 0, 1, 1), 0, 0, 3, 3, {0, 0}},
      {display(0, 0, 0, 0), 0, 0, 10, 10, {0, 0}},                       // never a division by zero
      {display(0, 0, 3840, 2160), 1920, 1080, 1919, 1079, {3838, 2158}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_pointer(c.display, c.fw, c.fh, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(ApplyEvent, MouseMovePlacesThePointerAndTouchesNoList) {
  ASSERT_TRUE(apply_event(state, display(-1920, 0, 1920, 1080), 960, 540, in::MouseMove{959, 539}));
  EXPECT_EQ(log->snapshot(), Strings{"move -2 1078"});
  EXPECT_TRUE(state.pressed_keys.empty());
  EXPECT_TRUE(state.pressed_buttons.empty());
}

TEST_F(ApplyEvent, WheelStepsAreLimitedAndVerticalGoesFirst) {
  // Wheel takes the horizontal step first, yet the vertical call is made first. Steps are held to
  // 20 either way, so 50 gives 20 and -40 gives -20, and a zero axis makes no call.
  ASSERT_TRUE(apply(in::Wheel{0, 50}));
  ASSERT_TRUE(apply(in::Wheel{-3, 0}));
  ASSERT_TRUE(apply(in::Wheel{-40, -2}));
  EXPECT_EQ(log->snapshot(), (Strings{"scroll v 20", "scroll h -3", "scroll v -2", "scroll h -20"}));
}

TEST_F(ApplyEvent, WheelOfNothingStillNeedsTheFacility) {
  ASSERT_TRUE(apply(in::Wheel{0, 0}));
  EXPECT_EQ(log->created, 1);
  EXPECT_TRUE(log->snapshot().empty());
}

TEST_F(ApplyEvent, WheelStopsAtTheFirstFailure) {
  // The vertical step fails first, so the horizontal step of 4 is not tried and the log stays
  // empty.
  log->fail_on = {"scroll v 1"};
  auto r = apply(in::Wheel{4, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "falla");
  EXPECT_TRUE(log->snapshot().empty());
}

TEST_F(ApplyEvent, KeyPressesAreRememberedOnceAndForgottenOnRelease) {
  ASSERT_TRUE(apply(in::Key{"KeyA", true}));
  // A repeated press reaches the sink again but is not listed twice, so one release is enough to
  // clear it.
  ASSERT_TRUE(apply(in::Key{"KeyA", true}));
  EXPECT_EQ(state.pressed_keys, Strings{"KeyA"});
  ASSERT_TRUE(apply(in::Key{"KeyA", false}));
  EXPECT_TRUE(state.pressed_keys.empty());
  EXPECT_EQ(log->snapshot(), (Strings{"key 30 down", "key 30 down", "key 30 up"}));
}

TEST_F(ApplyEvent, UnknownKeysFailWithTheirCodeAndChangeNothing) {
  // The second code shows that case matters. The lookup comes before the sink is needed, which is
  // why none is created.
  for (const char* code : {"F21", "keya"}) {
    auto r = apply(in::Key{code, true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("tecla desconocida: ") + code);
  }
  EXPECT_TRUE(state.pressed_keys.empty());
  EXPECT_EQ(log->created, 0);
}

TEST_F(ApplyEvent, FailedKeyAndButtonLeaveTheListsAlone) {
  ASSERT_TRUE(apply(in::Key{"ShiftLeft", true}));
  // The lists change only when the sink call succeeds. A key whose release failed stays listed, so
  // a later ReleaseAll can try it again.
  log->fail_on = {"key 42 up", "button 0 down"};
  EXPECT_FALSE(apply(in::Key{"ShiftLeft", false}));
  EXPECT_FALSE(apply(in::MouseButton{MouseButtonKind::Left, true}));
  EXPECT_EQ(state.pressed_keys, Strings{"ShiftLeft"});
  EXPECT_TRUE(state.pressed_buttons.empty());
}

TEST_F(ApplyEvent, ReleaseAllLetsKeysGoLastFirstThenButtonsInOrder) {
  ASSERT_TRUE(apply(in::Key{"ShiftLeft", true}));
  ASSERT_TRUE(apply(in::Key{"KeyA", true}));
  ASSERT_TRUE(apply(in::MouseButton{MouseButtonKind::Left, true}));
  ASSERT_TRUE(apply(in::MouseButton{MouseButtonKind::Back, true}));
  log->calls.clear();
  log->fail_on = {"key 30 up"};  // a failure is ignored and the rest still goes
  ASSERT_TRUE(apply(in::ReleaseAll{}));
  EXPECT_EQ(log->snapshot(), (Strings{"key 42 up", "button 0 up", "button 3 up", "clear text keys"}));
  EXPECT_TRUE(state.pressed_keys.empty());
  EXPECT_TRUE(state.pressed_buttons.empty());
}

TEST_F(ApplyEvent, TextTypesAndEmptyTextNeedsNothing) {
  ASSERT_TRUE(apply(in::Text{""}));
  EXPECT_EQ(log->created, 0);
  ASSERT_TRUE(apply(in::Text{"ñandú"}));
  EXPECT_EQ(log->snapshot(), Strings{"text ñandú"});
}

TEST_F(ApplyEvent, SecureAttentionAlwaysFails) {
  auto r = apply(in::SecureAttention{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Ctrl+Alt+Supr requiere el servicio de TERVALO Remote");
}

TEST_F(ApplyEvent, FacilityIsRetriedOnlyAfterThreeSeconds) {
  auto clock = InjectorState::Clock::time_point{} + std::chrono::hours(1);
  // The lambda holds clock by reference, so moving it below moves the time that the state sees.
  state.now = [&] { return clock; };
  int attempts = 0;
  bool ready = false;
  state.make_input_library = [&]() -> std::expected<std::unique_ptr<InputSink>, std::string> {
    ++attempts;
    if (!ready) {
      return std::unexpected(std::string("sin servidor"));
    }
    return std::make_unique<testing::RecordingSink>(log);
  };
  auto first = apply(in::Text{"a"});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "sin servidor");
  ready = true;
  // One millisecond short of the delay: the factory is not called although it would now succeed,
  // and the message differs from the first failure's.
  clock += std::chrono::milliseconds(2999);
  auto early = apply(in::Text{"a"});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "control de entrada no disponible todavía");
  clock -= std::chrono::seconds(10);  // a clock that went backwards waits as well
  EXPECT_FALSE(apply(in::Text{"a"}));
  EXPECT_EQ(attempts, 1);
  // 2999 ms - 10 s + 13 s is 5999 ms after the failed attempt, so the factory is called again. The
  // next event reuses that sink, which keeps attempts at 2.
  clock += std::chrono::seconds(13);
  EXPECT_TRUE(apply(in::Text{"a"}));
  EXPECT_TRUE(apply(in::Text{"b"}));
  EXPECT_EQ(attempts, 2);
}

TEST(DescribeEvent, ShowsNoKeyCodeAndNoText) {
  EXPECT_EQ(describe_event(in::MouseMove{10, 20}), "MouseMove { x: 10, y: 20 }");
  EXPECT_EQ(describe_event(in::MouseButton{MouseButtonKind::Left, true}), "MouseButton { button: Left, down: true }");
  EXPECT_EQ(describe_event(in::Wheel{0, -3}), "Wheel { dx: 0, dy: -3 }");
  // Key and Text give only their kind, so what was typed cannot reach a log through this string.
  EXPECT_EQ(describe_event(in::Key{"KeyA", true}), "Key");
  EXPECT_EQ(describe_event(in::Text{"secreto"}), "Text");
  EXPECT_EQ(describe_event(in::ReleaseAll{}), "ReleaseAll");
  EXPECT_EQ(describe_event(in::SecureAttention{}), "SecureAttention");
}

}  // namespace
}  // namespace tervalo::platform
