#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

#include "tervalo/platform/clipboard.hpp"
#include "tervalo/platform/injector.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/platform/screen.hpp"

namespace tervalo::platform {

// Displays and frames set by a test. Frames are per display index; a display without one captures as
// a black Rgba frame of its size. An index past the list captures the first display.
class MemoryScreen final : public Screen {
 public:
  void set_displays(std::vector<proto::DisplayInfo> displays);
  void set_frame(std::uint8_t index, RgbaFrame frame);
  // While set, every call fails with this text.
  void set_list_error(std::optional<std::string> error);
  void set_capture_error(std::optional<std::string> error);
  std::size_t capture_count() const;

  std::expected<std::vector<proto::DisplayInfo>, std::string> list_displays() override;
  std::expected<void, std::string> capture_display_into(std::uint8_t index, RgbaFrame& out) override;

 private:
  mutable std::mutex mutex_;
  std::vector<proto::DisplayInfo> displays_;
  std::map<std::uint8_t, RgbaFrame> frames_;
  std::optional<std::string> list_error_;
  std::optional<std::string> capture_error_;
  std::size_t captures_ = 0;
};

// Records every command it is given, in order.
class RecordingInjector final : public Injector {
 public:
  std::expected<void, std::string> inject(const proto::DisplayInfo& display, std::uint32_t frame_width,
                                          std::uint32_t frame_height, const proto::InputEvent& event) override;

  std::vector<InjectCommand> commands() const;
  std::vector<proto::InputEvent> events() const;
  // Waits until at least `count` commands arrived; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;
  // While set, inject fails with this text and records nothing.
  void set_error(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<InjectCommand> commands_;
  std::optional<std::string> error_;
};

// A clipboard held in memory. `set_files` records the lists it is given; `get_files` returns the list
// set with `put_files`.
class MemoryClipboard final : public ClipboardBackend {
 public:
  std::optional<std::string> get_text() override;
  std::expected<void, std::string> set_text(const std::string& text) override;
  std::vector<std::string> get_files() override;
  std::expected<void, std::string> set_files(const std::vector<std::string>& paths) override;

  void clear_text();
  void put_files(std::vector<std::string> paths);
  // While set, set_text fails with this text.
  void set_text_error(std::optional<std::string> error);
  std::vector<std::vector<std::string>> file_lists_set() const;
  std::size_t get_text_count() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::vector<std::string> files_;
  std::vector<std::vector<std::string>> file_lists_set_;
  std::optional<std::string> set_text_error_;
  std::size_t get_text_calls_ = 0;
};

struct MemoryPlatform {
  std::shared_ptr<Platform> platform;
  std::shared_ptr<MemoryScreen> screen;
  std::shared_ptr<RecordingInjector> injector;
  std::shared_ptr<MemoryClipboard> clipboard;
};

// A record over memory backends, with handles a test keeps to script and inspect them.
MemoryPlatform make_memory_platform(std::string os = os_name());

}  // namespace tervalo::platform
