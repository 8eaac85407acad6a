#pragma once

// Streams one session's screen: capture, encode against the previous image, queue the update, at
// the session's frame rate and never more than the acknowledgement window ahead of the viewer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "tervalo/core/encoder.hpp"
#include "tervalo/core/host_session_state.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/channel.hpp"

namespace tervalo::core {

// A new capture starts only while at most this many queued frames are unacknowledged.
inline constexpr std::uint64_t FRAME_ACK_WINDOW = 2;
inline constexpr std::uint32_t CAPTURE_LOG_EVERY = 30;

struct FramePumpTimings {
  std::chrono::milliseconds ack_wait{500};
  std::chrono::milliseconds capture_retry{500};
};

// The session's encoder, shared with the blocking step behind its own lock.
struct LockedEncoder {
  explicit LockedEncoder(std::uint8_t quality) : state(quality) {}
  std::mutex mutex;
  EncoderState state;
};

struct CapturedUpdate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  EncodedFrame frame;
};

// One round's blocking work: capture under the screen lock, then encode under the encoder lock
// (never both at once).
std::expected<CapturedUpdate, std::string> capture_and_encode(platform::Platform& platform, LockedEncoder& encoder,
                                                              std::uint8_t display, std::uint8_t quality, bool force);

// Frames sent but not acknowledged; an acknowledgement ahead of what was sent counts as all of them.
constexpr std::uint64_t unacknowledged(std::uint64_t frames_sent, std::uint64_t acked) {
  return frames_sent > acked ? frames_sent - acked : 0;
}

// 1000 / fps milliseconds, fps 0 taken as 1.
constexpr std::chrono::milliseconds frame_period(std::uint8_t fps) {
  return std::chrono::milliseconds(1000 / (fps == 0 ? 1 : fps));
}

// Ends when the session stops, the frame queue closes or a blocking step fails abnormally.
asio::awaitable<void> frame_pump(std::shared_ptr<platform::Platform> platform, rt::BlockingPool& blocking,
                                 std::shared_ptr<HostSessionState> state,
                                 rt::BoundedSender<proto::SessionMsg> frame_queue, FramePumpTimings timings = {});

}  // namespace tervalo::core
