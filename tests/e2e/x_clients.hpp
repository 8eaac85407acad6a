#pragma once

// Plain X clients for the end-to-end tests, beside XvfbServer's drawing and pointer query: reading
// the screen back, and a focused window that records the keys and clicks it receives.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace tervalo::e2e {

struct Click {
  int button = 0;
  int x = 0, y = 0;  // in root coordinates
};

class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  int width() const;
  int height() const;

  // The root window's pixels, 4 bytes a pixel in R, G, B, A order.
  std::vector<std::uint8_t> grab_rgba();

 private:
  _XDisplay* dpy_ = nullptr;
};

// A focused window at (x, y) that records typed characters and clicks on its own connection.
class InputWindow {
 public:
  InputWindow(const std::string& display, int x, int y, int w, int h);
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  bool ok() const { return ready_; }
  std::u32string typed() const;
  std::vector<Click> clicks() const;

 private:
  void run();

  _XDisplay* dpy_ = nullptr;
  unsigned long window_ = 0;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::u32string typed_;
  std::vector<Click> clicks_;
  std::thread thread_;
};

}  // namespace tervalo::e2e
