#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <vector>

namespace tervalo::platform::x11 {

// The spare keycodes that type characters the layout has no key for. A keycode keeps the symbol it
// was given until it is needed for another one, so that a client which takes in the key map late
// still finds the symbol under a key it was sent.
class ScratchKeys {
 public:
  using Clock = std::chrono::steady_clock;
  struct Key {
    xcb_keycode_t code = 0;
    xcb_keysym_t sym = 0;  // 0: none
    Clock::time_point last_stroke{};
  };

  explicit ScratchKeys(const std::vector<xcb_keycode_t>& codes);

  bool empty() const { return keys_.empty(); }
  // The key that holds `sym`, or else the one unused for longest, which the caller then remaps.
  // Either way it becomes the most recently used.
  Key& take(xcb_keysym_t sym);
  void stroked(const std::vector<xcb_keycode_t>& codes, Clock::time_point at);
  // Visits every key; those for which `keep` is false are given up.
  void review(const std::function<bool(Key&)>& keep);

 private:
  std::vector<Key> keys_;  // least recently used first
};

}  // namespace tervalo::platform::x11
