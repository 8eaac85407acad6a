/*
 * Runs the frame pump on a real runtime against an in-memory screen and reads what it puts in its
 * queue. Tests steer it through the screen (pictures and capture errors), through the shared
 * session state (display, key frame requests, acknowledgements) and through the receiving end,
 * which they can drop. The pump runs on other threads than the test, so checks wait with a time
 * limit or poll the capture count instead of expecting a result at once.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tervalo/core/frame_pump.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/rt/task.hpp"
#include "tervalo/rt/time.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
using proto::DisplayInfo;

platform::RgbaFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  platform::RgbaFrame f;
  f.width = w;
  f.height = h;
  // The shade fills all four channels, so two frames differ everywhere as soon as their shades do.
  f.data.assign(std::size_t{w} * h * 4, shade);
  return f;
}

std::vector<DisplayInfo> two_displays() {
  return {DisplayInfo{0, "A", 0, 0, 128, 64, 1.0F, true}, DisplayInfo{1, "B", 128, 0, 64, 32, 1.0F, false}};
}

// A running pump over the memory platform, with the receiving end of its frame queue.
struct PumpFixture {
  rt::Runtime runtime{2, 2};
  platform::MemoryPlatform memory = platform::make_memory_platform("Linux");
  std::shared_ptr<HostSessionState> state;
  // Optional so that a test can destroy the receiver early and thereby close the queue.
  std::optional<rt::Receiver<proto::SessionMsg>> frames;
  rt::Task<void> task;

  explicit PumpFixture(std::uint8_t fps = 60, FramePumpTimings timings = {5ms, 1ms}) {
    memory.screen->set_displays(two_displays());
    memory.screen->set_frame(0, solid(128, 64, 10));
    memory.screen->set_frame(1, solid(64, 32, 20));
    state = std::make_shared<HostSessionState>(two_displays(), 0, fps, 70);
    auto [tx, rx] = rt::bounded_channel<proto::SessionMsg>(2);
    frames.emplace(std::move(rx));
    task = rt::spawn(runtime.executor(), frame_pump(memory.platform, runtime.blocking(), state, std::move(tx), timings));
  }
  ~PumpFixture() {
    // Set before the notification, so a pump waiting for an acknowledgement wakes up and sees it.
    // The join then keeps the pump from using the screen and the runtime while they are destroyed.
    state->stopped = true;
    state->frame_ack.notify_one();
    task.abort();
    runtime.block_on(task.join());
  }

  std::optional<proto::VideoFrame> next(std::chrono::milliseconds limit = 3s) {
    auto got = runtime.block_on(rt::with_timeout(limit, frames->recv()));
    // The outer check is the time limit, the inner one a closed queue; callers see nullopt for
    // both.
    if (!got || !*got) return std::nullopt;
    return std::get<proto::session::Frame>(**got).frame;
  }
  void ack(std::uint64_t seq) {
    state->acknowledge(seq);
    state->frame_ack.notify_one();
  }
};

TEST(FramePump, PeriodIsIntegerDivisionOfASecond) {
  // 1000 / 30 gives 33 and 1000 / 60 gives 16, both rounded down; 0 is treated as 1, which avoids
  // a division by zero.
  const std::pair<std::uint8_t, long> cases[] = {{0, 1000}, {1, 1000}, {20, 50}, {30, 33}, {60, 16}};
  for (auto [fps, ms] : cases) EXPECT_EQ(frame_period(fps).count(), ms) << int(fps);
}

TEST(FramePump, UnacknowledgedCountIsSafeAgainstAnyAck) {
  EXPECT_EQ(unacknowledged(3, 0), 3U);
  EXPECT_EQ(unacknowledged(3, 3), 0U);
  // Plain unsigned subtraction would wrap to 4 here, and to a huge number for 0 and 5, which would
  // look like too many frames in flight.
  EXPECT_EQ(unacknowledged(3, UINT64_MAX), 0U);
  EXPECT_EQ(unacknowledged(0, 5), 0U);
}

TEST(FramePump, FirstFrameIsAKeyFrameWithSeqOne) {
  PumpFixture f;
  auto first = f.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1U);
  EXPECT_TRUE(first->keyframe);
  EXPECT_EQ(first->display, 0);
  EXPECT_EQ(first->width, 128U);
  EXPECT_EQ(first->height, 64U);
  ASSERT_EQ(first->tiles.size(), 1U);
  EXPECT_EQ(f.state->frame_size(), (FrameSize{128, 64}));
}

TEST(FramePump, ThreeFramesWithoutAcknowledgementThenItWaits) {
  PumpFixture f;
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    auto frame = f.next();
    ASSERT_TRUE(frame) << seq;
    EXPECT_EQ(frame->seq, seq);
    // Shades 70, 100 and 130: each round has a new picture to send. The last one is set after
    // frame 3, so the silence below can't come from an unchanged screen.
    f.memory.screen->set_frame(0, solid(128, 64, static_cast<std::uint8_t>(40 + 30 * seq)));
  }
  // The fourth round does not even capture while three frames are unacknowledged.
  std::this_thread::sleep_for(50ms);
  // Read after the pause, so that a capture still under way has been counted.
  const auto captures = f.memory.screen->capture_count();
  EXPECT_FALSE(f.next(150ms));
  EXPECT_EQ(f.memory.screen->capture_count(), captures);

  // Leaves frames 2 and 3 outstanding, which is below the limit of three.
  f.ack(1);
  auto fourth = f.next();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->seq, 4U);
}

TEST(FramePump, UnchangedScreenQueuesNothingAndUsesNoSequenceNumber) {
  PumpFixture f(60);
  ASSERT_TRUE(f.next());
  f.ack(1);
  const auto captures = f.memory.screen->capture_count();
  // Capturing goes on, one capture per period, however slow the machine...
  for (int i = 0; i < 300 && f.memory.screen->capture_count() <= captures + 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(f.memory.screen->capture_count(), captures + 3);
  // ...and none of those captures was queued.
  EXPECT_FALSE(f.next(50ms));
  f.memory.screen->set_frame(0, solid(128, 64, 99));
  auto changed = f.next();
  ASSERT_TRUE(changed);
  // Number 2 follows directly on 1, although several unchanged captures lie between them.
  EXPECT_EQ(changed->seq, 2U);
}

TEST(FramePump, DisplayChangeAndRequestGiveKeyFrames) {
  PumpFixture f;
  ASSERT_TRUE(f.next());
  f.ack(1);

  f.state->current_display = 1;
  auto other = f.next();
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->keyframe);
  EXPECT_EQ(other->display, 1);
  EXPECT_EQ(other->width, 64U);
  EXPECT_EQ(other->height, 32U);
  EXPECT_EQ(f.state->frame_size(), (FrameSize{64, 32}));
  f.ack(2);

  // A requested key frame comes even though nothing changed on the screen.
  f.state->force_keyframe = true;
  auto requested = f.next();
  ASSERT_TRUE(requested);
  EXPECT_TRUE(requested->keyframe);
  EXPECT_EQ(requested->seq, 3U);
}

TEST(FramePump, HostileAcknowledgementDoesNotStallTheStream) {
  PumpFixture f;
  ASSERT_TRUE(f.next());
  // Far beyond the one frame sent; the five frames that follow are never acknowledged one by one,
  // yet numbers 2 to 6 must all arrive.
  f.ack(UINT64_MAX);
  for (std::uint8_t i = 0; i < 5; ++i) {
    f.memory.screen->set_frame(0, solid(128, 64, static_cast<std::uint8_t>(100 + i * 20)));
    auto frame = f.next();
    ASSERT_TRUE(frame) << int(i);
    EXPECT_EQ(frame->seq, 2U + i);
  }
}

TEST(FramePump, FailedCapturesAreLoggedSparselyAndForceAKeyFrame) {
  // Set up before the pump starts; the pattern keeps only the message text, so lines can be
  // compared with the bare string.
  const tervalo::testing::LogCapture log(host_log(), "%v", spdlog::level::info);
  PumpFixture f;
  ASSERT_TRUE(f.next());
  f.ack(1);

  f.memory.screen->set_capture_error("pantalla perdida");
  // Failed captures count as well. Seeing the 61st means that the 60th round is over and its log
  // line written.
  const auto before = f.memory.screen->capture_count();
  while (f.memory.screen->capture_count() < before + 61) std::this_thread::sleep_for(1ms);
  f.memory.screen->set_capture_error(std::nullopt);

  // Failures 1, 30 and 60 of the run were logged; the next success is a key frame.
  auto after = f.next();
  ASSERT_TRUE(after);
  // The picture never changed, so this frame is sent only because the failures forced it; number 2
  // shows that failed rounds use up no number.
  EXPECT_TRUE(after->keyframe);
  EXPECT_EQ(after->seq, 2U);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "error de captura: pantalla perdida"), 3);
}

TEST(FramePump, EndsWhenTheFrameQueueCloses) {
  PumpFixture f;
  ASSERT_TRUE(f.next());
  f.frames.reset();
  // Gives the pump a changed picture to send, and so a reason to touch the closed queue.
  f.memory.screen->set_frame(0, solid(128, 64, 200));
  auto ended = f.runtime.block_on(f.task.join_for(3s));
  EXPECT_TRUE(ended.has_value());
}

}  // namespace
}  // namespace tervalo::core
