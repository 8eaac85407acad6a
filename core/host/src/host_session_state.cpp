/*
 * Holds the state that a host session's tasks share: display list, frame size, acknowledged frame
 * number and clipboard memo. ClipboardMemo keeps text from echoing between the two sides: a read
 * counts only if no incoming write began or ended since it started. Mutexes guard the compound
 * values, while acked_seq is raised atomically.
 */
#include "tervalo/core/host_session_state.hpp"

#include <algorithm>

namespace tervalo::core {

std::uint8_t clamp_fps(std::uint8_t fps) { return std::clamp<std::uint8_t>(fps, 1, MAX_FPS); }

std::uint8_t clamp_jpeg_quality(std::uint8_t quality) {
  return std::clamp(quality, SESSION_JPEG_QUALITY_MIN, SESSION_JPEG_QUALITY_MAX);
}

// Returns the display's own index, not its position in the list; 0 when none is marked primary.
std::uint8_t primary_display_index(const std::vector<proto::DisplayInfo>& displays) {
  const auto it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.primary; });
  return it == displays.end() ? 0 : it->index;
}

// Pair each call with write_finished: while a write is pending, offer_read refuses all text.
void ClipboardMemo::store_received(std::string text) {
  std::lock_guard lock(mutex_);
  last_ = std::move(text);
  ++generation_;
  ++pending_writes_;
}

void ClipboardMemo::write_finished() {
  std::lock_guard lock(mutex_);
  if (pending_writes_ > 0) --pending_writes_;
  // Raised here too, because a read begun during the write may hold the old text.
  ++generation_;
}

std::uint64_t ClipboardMemo::read_started() {
  std::lock_guard lock(mutex_);
  return generation_;
}

// A read started at generation 4 is refused after store_received (5) and write_finished (6).
bool ClipboardMemo::offer_read(const std::string& text, std::uint64_t started) {
  std::lock_guard lock(mutex_);
  if (started != generation_ || pending_writes_ > 0) return false;
  if (last_ && *last_ == text) return false;
  last_ = text;
  return true;
}

std::optional<std::string> ClipboardMemo::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

HostSessionState::HostSessionState(std::vector<proto::DisplayInfo> displays, std::uint8_t current,
                                   std::uint8_t frame_rate, std::uint8_t quality)
    : current_display(current),
      fps(clamp_fps(frame_rate)),
      jpeg_quality(clamp_jpeg_quality(quality)),
      displays_(std::move(displays)) {}

std::vector<proto::DisplayInfo> HostSessionState::displays() const {
  std::lock_guard lock(displays_mutex_);
  return displays_;
}

std::optional<proto::DisplayInfo> HostSessionState::display(std::uint8_t index) const {
  std::lock_guard lock(displays_mutex_);
  const auto it = std::find_if(displays_.begin(), displays_.end(), [index](const auto& d) { return d.index == index; });
  if (it == displays_.end()) return std::nullopt;
  return *it;
}

// Raises acked_seq but never lowers it: with 7 stored, 5 is ignored and 9 is stored. A failed
// exchange reloads seen before the next comparison.
void HostSessionState::acknowledge(std::uint64_t seq) {
  std::uint64_t seen = acked_seq.load();
  while (seq > seen && !acked_seq.compare_exchange_weak(seen, seq)) {
  }
}

FrameSize HostSessionState::frame_size() const {
  std::lock_guard lock(frame_size_mutex_);
  return frame_size_;
}

void HostSessionState::set_frame_size(FrameSize size) {
  std::lock_guard lock(frame_size_mutex_);
  frame_size_ = size;
}

}  // namespace tervalo::core
