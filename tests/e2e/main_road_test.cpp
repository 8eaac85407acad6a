// The main road of one connection: one-time password, the screen as frames paced by
// acknowledgements, the viewer's input on the host's X screen, and the close from either side.

#include <gtest/gtest.h>

#include <thread>

#include "e2e_world.hpp"
#include "frame_canvas.hpp"
#include "x_clients.hpp"

namespace tervalo::e2e {
namespace {

namespace ve = core::viewer_event;
namespace he = core::host_event;
namespace in = proto::input;

// An empty result means no frame came within the limit. The tests use that both as a failure and
// as the sign that the stream has gone quiet.
std::optional<proto::VideoFrame> next_frame(Viewer& v, std::chrono::milliseconds limit = 5s) {
  auto f = v.events->take<ve::Frame>(limit);
  if (!f) return std::nullopt;
  return std::move(f->frame);
}

// The first fill covers the whole 640x480 screen, so it has to come before the three blocks, which
// do not overlap each other.
void paint_pattern(testing::XvfbServer& x) {
  x.fill_rect(0, 0, 640, 480, 0x204060);
  x.fill_rect(40, 40, 200, 120, 0xe0c020);
  x.fill_rect(300, 200, 180, 200, 0x20a040);
  x.fill_rect(500, 20, 100, 400, 0xc03030);
}

TEST(MainRoadTest, OneTimePasswordGivesTheScreenAndFramesFollowTheAcks) {
  World w;
  REQUIRE_WORLD(w);
  paint_pattern(w.xvfb());
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_TRUE(v.result) << v.result.error().display();
  EXPECT_EQ(v.session().host_info().hostname, "equipo-e2e");
  EXPECT_FALSE(v.session().host_info().displays.empty());
  EXPECT_EQ(v.events->count<ve::Waiting>(), 0U);  // no approval, no Waiting
  auto started = w.host_events().take<he::SessionStarted>(5s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->viewer, "técnico-e2e");
  EXPECT_EQ(started->auth, proto::AuthKind::OneTimePassword);

  // The first frame has to be a key frame, because the canvas is still empty and has nothing that
  // partial tiles could be laid over.
  auto first = next_frame(v);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->keyframe);
  EXPECT_EQ(first->width, 640U);
  EXPECT_EQ(first->height, 480U);
  FrameCanvas canvas;
  std::string why;
  ASSERT_TRUE(canvas.apply(*first, &why)) << why;
  ScreenReader screen(w.xvfb().display_name());
  ASSERT_TRUE(screen.ok());
  // The tiles are JPEG and lose detail, so the pictures are compared by PSNR and not byte by byte.
  // For 8-bit samples, 30 dB is a mean squared error of about 65 (255 * 255 / 1000).
  EXPECT_GT(psnr(canvas.rgba(), screen.grab_rgba()), 30.0);

  // Without acknowledgements the host stops after a few frames however much changes.
  for (int i = 0; i < 10; ++i) {
    // Each round paints a fresh square, at x = 0, 10, up to 90, so the screen really changes ten
    // times. Repeating one square would change nothing after the first round.
    w.xvfb().fill_rect(10 * i, 300, 10, 10, 0xffffff);
    std::this_thread::sleep_for(100ms);
  }
  // Collects what arrived during the painting and stops at the first 300 ms of silence. The first
  // frame is still unacknowledged at this point, so these come on top of it.
  std::vector<proto::VideoFrame> unacked;
  while (auto f = next_frame(v, 300ms)) unacked.push_back(std::move(*f));
  EXPECT_LE(unacked.size(), 3U);
  // Applied in order of arrival, so that the canvas is up to date before the later frames are laid
  // over it.
  for (auto& f : unacked) ASSERT_TRUE(canvas.apply(f));

  // Acknowledged, the stream goes on: a region drawn now arrives as tiles covering it.
  v.session().ack(unacked.empty() ? first->seq : unacked.back().seq);
  // The region spans x 130 to 220 and y 70 to 120, inside the block painted at (40, 40), so its
  // colour differs from what the viewer already has.
  w.xvfb().fill_rect(130, 70, 90, 50, 0xff00ff);
  bool covered = false;
  // Frames drawn before the fill may still come first, so up to 30 are tried. Each is
  // acknowledged, or the stream would stall again before the region shows up.
  for (int i = 0; i < 30 && !covered; ++i) {
    auto f = next_frame(v);
    ASSERT_TRUE(f);
    ASSERT_TRUE(canvas.apply(*f));
    v.session().ack(f->seq);
    // A key frame does not count, since the test wants the change as partial tiles. The value is
    // set anew for each frame, so one frame alone must cover the region.
    covered = !f->keyframe && tiles_cover(f->tiles, 130, 70, 90, 50);
  }
  EXPECT_TRUE(covered);
}

TEST(MainRoadTest, MouseAndKeysReachTheHostScreen) {
  World w;
  REQUIRE_WORLD(w);
  // The window fills the screen and holds the focus before the viewer connects, so keys and clicks
  // at any position land in it.
  InputWindow window(w.xvfb().display_name(), 0, 0, 640, 480);
  ASSERT_TRUE(window.ok());
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_TRUE(v.result) << v.result.error().display();

  v.session().send_input(in::MouseMove{321, 123});
  bool moved = false;
  // Input takes effect some time after it is sent, so the pointer is polled for about 2.5 seconds
  // (50 times 50 ms).
  for (int i = 0; i < 50 && !moved; ++i) {
    std::this_thread::sleep_for(50ms);
    moved = w.xvfb().pointer_position() == testing::PointerPosition{321, 123};
  }
  EXPECT_TRUE(moved);
  v.session().send_input(in::MouseButton{proto::MouseButtonKind::Left, true});
  v.session().send_input(in::MouseButton{proto::MouseButtonKind::Left, false});
  v.session().send_input(in::Key{"KeyQ", true});
  v.session().send_input(in::Key{"KeyQ", false});
  v.session().send_input(in::Text{"ñé€"});
  std::u32string typed;
  // The wait ends at four characters: q from the key and three from the text. They are counted as
  // code points, so the multi-byte ñ, é and € count as one each.
  for (int i = 0; i < 60 && typed.size() < 4; ++i) {
    std::this_thread::sleep_for(50ms);
    typed = window.typed();
  }
  EXPECT_EQ(typed, U"qñé€");
  // The button was sent before the keys, so the click is expected by the time the text is
  // complete. The window records presses only, hence one click for the press and release pair.
  const auto clicks = window.clicks();
  ASSERT_EQ(clicks.size(), 1U);
  EXPECT_EQ(clicks[0].button, 1);
  EXPECT_EQ(clicks[0].x, 321);
  EXPECT_EQ(clicks[0].y, 123);
}

TEST(MainRoadTest, ViewerCloseEndsTheHostSessionWithItsReason) {
  World w;
  REQUIRE_WORLD(w);
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_TRUE(v.result) << v.result.error().display();
  // Waiting for the start makes sure that the close meets a session the host already regards as
  // running.
  ASSERT_TRUE(w.host_events().take<he::SessionStarted>(5s));
  v.session().close();
  auto ended = w.host_events().take<he::SessionEnded>(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "El visor ha cerrado la sesión");
  // The host answers with its own Bye, which ends the viewer's side.
  auto closed = v.events->take<ve::Closed>(5s);
  ASSERT_TRUE(closed);
}

TEST(MainRoadTest, HostDisconnectEndsTheViewerSessionWithItsReason) {
  World w;
  REQUIRE_WORLD(w);
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_TRUE(v.result) << v.result.error().display();
  auto started = w.host_events().take<he::SessionStarted>(5s);
  ASSERT_TRUE(started);
  // The host ends a session by its number, which the test learns from the SessionStarted event.
  // Each side then words the same close from its own point of view.
  ASSERT_TRUE(w.host().disconnect(started->session));
  auto closed = v.events->take<ve::Closed>(5s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "El equipo remoto ha cerrado la sesión");
  auto ended = w.host_events().take<he::SessionEnded>(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "Has cerrado la sesión desde este equipo");
}

TEST(MainRoadTest, DroppingTheHandleClosesWithoutAClosedEvent) {
  World w;
  REQUIRE_WORLD(w);
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_TRUE(v.result) << v.result.error().display();
  ASSERT_TRUE(w.host_events().take<he::SessionStarted>(5s));
  // Assigning an error destroys the session held in the result, which is how the handle is
  // dropped. From here on v.session() must not be called, while v.events stays usable.
  v.result = std::unexpected(core::ConnectError::of(core::ConnectError::Kind::Other));
  auto ended = w.host_events().take<he::SessionEnded>(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "El visor ha cerrado la sesión");
  // The count follows the wait, so that a Closed event arriving late would still be noticed.
  EXPECT_TRUE(v.events->wait_closed(5s));
  EXPECT_EQ(v.events->count<ve::Closed>(), 0U);
}

}  // namespace
}  // namespace tervalo::e2e
