#pragma once

// What one host session shares with its frame pump, clipboard watcher and input thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tervalo/core/host_config.hpp"
#include "tervalo/proto/records.hpp"
#include "tervalo/rt/notify.hpp"

namespace tervalo::core {

inline constexpr std::uint8_t MAX_FPS = 60;
inline constexpr std::uint8_t SESSION_JPEG_QUALITY_MIN = 10;
inline constexpr std::uint8_t SESSION_JPEG_QUALITY_MAX = 95;

// 0 becomes 1, anything above 60 becomes 60.
std::uint8_t clamp_fps(std::uint8_t fps);
std::uint8_t clamp_jpeg_quality(std::uint8_t quality);

// The index of the first primary display, else 0.
std::uint8_t primary_display_index(const std::vector<proto::DisplayInfo>& displays);

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The clipboard text last sent to or received from the viewer, so that a received text is never
// sent back. A reading of the host clipboard counts only when no text from the viewer arrived or was
// being written while it was taken: otherwise an old text read just before the viewer's one was
// applied would be sent back over it.
class ClipboardMemo {
 public:
  // A text from the viewer, before it is put on the host clipboard.
  void store_received(std::string text);
  // The host clipboard write of a received text is over (whether it worked or not).
  void write_finished();

  // Call before reading the host clipboard; hand the result to offer_read.
  std::uint64_t read_started();
  // True when `text` is new and is to be sent: it is then remembered as the last text.
  bool offer_read(const std::string& text, std::uint64_t started);

  std::optional<std::string> last() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> last_;
  std::uint64_t generation_ = 0;
  unsigned pending_writes_ = 0;
};

class HostSessionState {
 public:
  HostSessionState(std::vector<proto::DisplayInfo> displays, std::uint8_t current_display, std::uint8_t fps,
                   std::uint8_t jpeg_quality);

  // Raised on every FrameAck and at the session's end; keeps one permit.
  rt::Notify frame_ack;

  std::vector<proto::DisplayInfo> displays() const;
  std::optional<proto::DisplayInfo> display(std::uint8_t index) const;

  ClipboardMemo last_clipboard;

  // Raised to the maximum, never lowered.
  void acknowledge(std::uint64_t seq);
  std::atomic<std::uint64_t> acked_seq{0};

  FrameSize frame_size() const;
  void set_frame_size(FrameSize size);

  std::atomic<std::uint8_t> current_display;
  std::atomic<std::uint8_t> fps;
  std::atomic<std::uint8_t> jpeg_quality;
  std::atomic<bool> force_keyframe{true};
  std::atomic<bool> stopped{false};

 private:
  mutable std::mutex displays_mutex_;
  std::vector<proto::DisplayInfo> displays_;
  mutable std::mutex frame_size_mutex_;
  FrameSize frame_size_;
};

}  // namespace tervalo::core
