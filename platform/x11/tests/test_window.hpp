#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tervalo::platform::x11::testing {

// A mapped, focused window covering the screen, on a connection of its own, that collects key and
// button events.
class TestWindow {
 public:
  // The display must name a running server, since the setup data is read straight after
  // connecting.
  explicit TestWindow(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // The values must follow the order of the mask bits, override-redirect before event mask.
    // Override-redirect keeps a window manager from intercepting the mapping.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, screen_->width_in_pixels,
                      screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, window_);
    // Focus can only go to a viewable window, so the map request has to come first.
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    sync();
  }
  ~TestWindow() { xcb_disconnect(c_); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  xcb_connection_t* connection() const { return c_; }

  // The server handles a connection's requests in order, so once this reply arrives all earlier
  // requests have been processed.
  void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Calls `seen` for each event until it returns true or the time is up.
  bool watch(const std::function<bool(const xcb_generic_event_t&)>& seen,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Drains the queue before sleeping. Events left after `seen` returns true stay queued for
      // the next call. Errors also come through here, so `seen` must check the type.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        const bool done = seen(*ev);
        // The event is freed right after the callback, which therefore must copy what it wants to
        // keep.
        std::free(ev);
        if (done) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The keysym the server maps to a keycode right now (first column).
  xcb_keysym_t keysym_of(xcb_keycode_t code) const {
    // Zero stands both for a key without a symbol and for a reply that never came.
    auto* reply = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, code, 1), nullptr);
    if (reply == nullptr) {
      return 0;
    }
    const xcb_keysym_t sym = xcb_get_keyboard_mapping_keysyms_length(reply) > 0
                                 ? xcb_get_keyboard_mapping_keysyms(reply)[0]
                                 : 0;
    std::free(reply);
    return sym;
  }

  // Gives keycodes a symbol, as another program changing the key map would.
  void map_keys(xcb_keycode_t first, const std::vector<xcb_keysym_t>& syms) const {
    xcb_change_keyboard_mapping(c_, static_cast<std::uint8_t>(syms.size()), first, 1, syms.data());
    sync();
  }

  bool key_held(xcb_keycode_t code) const {
    auto* reply = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
    // The reply is a bitmap with one bit per keycode: keycode 38 is bit 6 of byte 4. A missing
    // reply counts as not held.
    const bool held = reply != nullptr && (reply->keys[code / 8] & (1 << (code % 8))) != 0;
    std::free(reply);
    return held;
  }

  std::uint16_t pointer_mask() const {
    auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr);
    const std::uint16_t mask = reply != nullptr ? reply->mask : 0;
    std::free(reply);
    return mask;
  }

 private:
  xcb_connection_t* c_;
  // Points into the setup data owned by the connection, so it is valid only until the disconnect.
  xcb_screen_t* screen_;
  xcb_window_t window_;
};

// Polls until `done` holds or the time is up.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check, for a condition that came true during the final sleep.
  return done();
}

}  // namespace tervalo::platform::x11::testing
