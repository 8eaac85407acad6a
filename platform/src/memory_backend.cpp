/*
 * Stands in for a real desktop in memory: a screen that hands out preset displays and frames, an
 * injector that stores commands rather than performing them, and a clipboard held in plain
 * members. Callers use the backend calls, while a test presets content or errors and reads back
 * what happened through the remaining methods. Each object guards its state with its own mutex, so
 * one thread may set while another calls, and getters return copies. A preset error stays in force
 * until it is replaced or set to nullopt.
 */
#include "tervalo/platform/memory_backend.hpp"

namespace tervalo::platform {

void MemoryScreen::set_displays(std::vector<proto::DisplayInfo> displays) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
}

void MemoryScreen::set_frame(std::uint8_t index, RgbaFrame frame) {
  std::lock_guard lock(mutex_);
  // Keyed by the display's own index field, not by its position in the list; a second frame for
  // the same key replaces the first.
  frames_[index] = std::move(frame);
}

void MemoryScreen::set_list_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(error);
}

void MemoryScreen::set_capture_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  capture_error_ = std::move(error);
}

std::size_t MemoryScreen::capture_count() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

std::expected<std::vector<proto::DisplayInfo>, std::string> MemoryScreen::list_displays() {
  std::lock_guard lock(mutex_);
  if (list_error_) {
    return std::unexpected(*list_error_);
  }
  // An empty list is reported as an error, so a successful result holds at least one display.
  if (displays_.empty()) {
    return std::unexpected(std::string(kNoDisplayText));
  }
  return displays_;
}

std::expected<void, std::string> MemoryScreen::capture_display_into(std::uint8_t index, RgbaFrame& out) {
  std::lock_guard lock(mutex_);
  // Counted before the checks, so failed captures count too.
  ++captures_;
  if (capture_error_) {
    return std::unexpected(*capture_error_);
  }
  if (displays_.empty()) {
    return std::unexpected(std::string(kNoDisplayText));
  }
  // A position past the list falls back to the first display: with two displays, 7 gives
  // displays_[0]. The empty check above is what makes front() valid.
  const auto& display = index < displays_.size() ? displays_[index] : displays_.front();
  if (auto it = frames_.find(display.index); it != frames_.end()) {
    out.width = it->second.width;
    out.height = it->second.height;
    out.layout = it->second.layout;
    // Copied, not moved, so the stored frame is still there for later captures.
    out.data.assign(it->second.data.begin(), it->second.data.end());
    return {};
  }
  out.width = display.width;
  out.height = display.height;
  out.layout = PixelLayout::Rgba;
  // No frame was set for this display, so the image is all zero, alpha included, at four bytes a
  // pixel: 4 by 2 gives 32 bytes. The cast comes first so that the product is computed in
  // std::size_t.
  out.data.assign(static_cast<std::size_t>(display.width) * display.height * 4, 0);
  return {};
}

std::expected<void, std::string> RecordingInjector::inject(const proto::DisplayInfo& display,
                                                           std::uint32_t frame_width, std::uint32_t frame_height,
                                                           const proto::InputEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (error_) {
      return std::unexpected(*error_);
    }
    commands_.push_back(InjectCommand{display, frame_width, frame_height, event});
  }
  // Done after the block has released the mutex, so a woken waiter can take it at once. All
  // waiters are woken because each may wait for a different count.
  arrived_.notify_all();
  return {};
}

std::vector<InjectCommand> RecordingInjector::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<proto::InputEvent> RecordingInjector::events() const {
  std::lock_guard lock(mutex_);
  std::vector<proto::InputEvent> events;
  events.reserve(commands_.size());
  for (const auto& c : commands_) {
    events.push_back(c.event);
  }
  return events;
}

bool RecordingInjector::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up, so commands that arrived
  // earlier count. The count is a running total, not a number of new commands; false means the
  // timeout passed with fewer.
  return arrived_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

void RecordingInjector::set_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::optional<std::string> MemoryClipboard::get_text() {
  std::lock_guard lock(mutex_);
  ++get_text_calls_;
  return text_;
}

std::expected<void, std::string> MemoryClipboard::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (set_text_error_) {
    return std::unexpected(*set_text_error_);
  }
  text_ = text;
  return {};
}

std::vector<std::string> MemoryClipboard::get_files() {
  std::lock_guard lock(mutex_);
  return files_;
}

std::expected<void, std::string> MemoryClipboard::set_files(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  // Kept apart from files_: get_files goes on returning what put_files gave, and each call adds
  // one list here.
  file_lists_set_.push_back(paths);
  return {};
}

void MemoryClipboard::clear_text() {
  std::lock_guard lock(mutex_);
  text_.reset();
}

void MemoryClipboard::put_files(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  files_ = std::move(paths);
}

void MemoryClipboard::set_text_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  set_text_error_ = std::move(error);
}

std::vector<std::vector<std::string>> MemoryClipboard::file_lists_set() const {
  std::lock_guard lock(mutex_);
  return file_lists_set_;
}

std::size_t MemoryClipboard::get_text_count() const {
  std::lock_guard lock(mutex_);
  return get_text_calls_;
}

MemoryPlatform make_memory_platform(std::string os) {
  MemoryPlatform mem;
  mem.screen = std::make_shared<MemoryScreen>();
  mem.injector = std::make_shared<RecordingInjector>();
  mem.clipboard = std::make_shared<MemoryClipboard>();
  // The Platform gets the same objects that mem holds, so what a test sets through mem.screen
  // shows in calls made through the platform.
  mem.platform = std::make_shared<Platform>(std::move(os), mem.screen, mem.injector, mem.clipboard);
  return mem;
}

}  // namespace tervalo::platform
