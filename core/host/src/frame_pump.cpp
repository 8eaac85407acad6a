/*
 * Captures a display, encodes what changed and queues it for the viewer at the session's frame
 * rate. frame_pump is a coroutine that hands each capture to the blocking pool as
 * capture_and_encode; the two share a locked encoder that keeps state from one image to the next.
 * Acknowledgements from the viewer hold the loop back, and the shared session state supplies
 * display, quality, rate, keyframe requests and the stop flag.
 */
#include "tervalo/core/frame_pump.hpp"

#include <optional>
#include <utility>

#include "tervalo/core/host_log.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::core {

// Holds one lock at a time: the encoder is released before the capture, and the screen before
// encoding.
std::expected<CapturedUpdate, std::string> capture_and_encode(platform::Platform& platform, LockedEncoder& encoder,
                                                              std::uint8_t display, std::uint8_t quality, bool force) {
  platform::RgbaFrame image;
  {
    // The storage of an image the encoder no longer needs saves a screen-sized allocation.
    std::lock_guard lock(encoder.mutex);
    image.data = encoder.state.take_spare_buffer();
  }
  {
    auto screen = platform.screen_backend.lock();
    if (auto captured = screen->capture_display_into(display, image); !captured)
      return std::unexpected(std::move(captured.error()));
  }
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  std::lock_guard lock(encoder.mutex);
  encoder.state.jpeg_quality = quality;
  auto encoded = encode_frame(encoder.state, std::move(image), force);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return CapturedUpdate{width, height, std::move(*encoded)};
}

asio::awaitable<void> frame_pump(std::shared_ptr<platform::Platform> platform, rt::BlockingPool& blocking,
                                 std::shared_ptr<HostSessionState> state,
                                 rt::BoundedSender<proto::SessionMsg> frame_queue, FramePumpTimings timings) {
  auto encoder = std::make_shared<LockedEncoder>(state->jpeg_quality.load());
  std::uint64_t frames_sent = 0;
  std::uint32_t error_run = 0;
  std::optional<std::uint8_t> last_display;

  for (;;) {
    if (state->stopped) co_return;
    // The timeout makes the loop look at stopped and acked_seq again even if no wake-up comes.
    while (unacknowledged(frames_sent, state->acked_seq) > FRAME_ACK_WINDOW) {
      (void)co_await rt::with_timeout(timings.ack_wait, state->frame_ack.wait());
      if (state->stopped) co_return;
    }

    const auto capture_start = rt::Clock::now();
    const std::uint8_t display = state->current_display;
    // Read and cleared in one step, so a request that arrives during the capture stays set for the
    // next round.
    bool force = state->force_keyframe.exchange(false);
    // last_display starts empty, so the first round also takes this path and forces a keyframe.
    if (last_display != display) {
      std::lock_guard lock(encoder->mutex);
      encoder->state.drop_previous();
      last_display = display;
      force = true;
    }
    const std::uint8_t quality = state->jpeg_quality;

    // Named, not a temporary of the co_await expression: g++ 12 may destroy such temporaries twice.
    auto job = [platform, encoder, display, quality, force] {
      return capture_and_encode(*platform, *encoder, display, quality, force);
    };
    std::expected<CapturedUpdate, std::string> update = std::unexpected(std::string());
    try {
      update = co_await rt::run_blocking(blocking, std::move(job));
    } catch (const std::exception&) {
      co_return;  // the blocking step died without a result
    }

    if (!update) {
      ++error_run;
      if (error_run == 1 || error_run % CAPTURE_LOG_EVERY == 0) host_log()->warn("error de captura: {}", update.error());
      // The failed round already consumed any request, so it is raised again for the retry.
      state->force_keyframe = true;
      co_await rt::sleep_for(timings.capture_retry);
      continue;
    }
    error_run = 0;
    state->set_frame_size({update->width, update->height});

    if (!update->frame.tiles.empty()) {
      // Numbers start at 1 and are spent only on frames with tiles, so an unchanged screen adds
      // nothing to the unacknowledged count.
      ++frames_sent;
      proto::SessionMsg msg = proto::session::Frame{proto::VideoFrame{frames_sent, display, update->width,
                                                                      update->height, update->frame.keyframe,
                                                                      std::move(update->frame.tiles)}};
      const bool queued = co_await frame_queue.send(std::move(msg));
      if (!queued) co_return;
    }

    const auto period = frame_period(state->fps);
    // Covers capture, encoding and queueing: with a period of 40 ms and 25 ms spent, the loop
    // sleeps 15 ms.
    const auto elapsed = rt::Clock::now() - capture_start;
    if (elapsed < period) co_await rt::sleep_for(period - elapsed);
  }
}

}  // namespace tervalo::core
