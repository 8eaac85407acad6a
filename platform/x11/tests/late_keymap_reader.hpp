#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace tervalo::platform::x11::testing {

struct TypedKey {
  unsigned keycode = 0;
  unsigned long keysym = 0;  // what the client looked up; 0 when the key had no symbol for it
  bool operator==(const TypedKey&) const = default;
};

// A focused window of a plain Xlib client that looks each key up when it handles the key press, as
// xterm and many older programs do, and takes in a changed key map late: it waits `lag` after each
// mapping notice before refreshing its copy.
class LateKeymapReader {
 public:
  LateKeymapReader(const std::string& display, std::chrono::milliseconds lag);
  ~LateKeymapReader();
  LateKeymapReader(const LateKeymapReader&) = delete;
  LateKeymapReader& operator=(const LateKeymapReader&) = delete;

  bool ok() const { return ready_; }
  // Waits until `count` key presses were handled or the time is up, and returns those handled.
  std::vector<TypedKey> presses(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::size_t mapping_notices() const;

 private:
  void run();

  _XDisplay* dpy_ = nullptr;
  std::chrono::milliseconds lag_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<TypedKey> presses_;
  std::size_t notices_ = 0;
  std::thread thread_;
};

}  // namespace tervalo::platform::x11::testing
