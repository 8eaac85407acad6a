/*
 * Turns a small square of an X root window into a change number through Animator::change_of. The
 * constructor connects and finds the root window; each change() then requests fresh pixels and
 * waits for the reply, so it costs a round trip to the X server.
 */
#include "screen_patch.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

#include "screen_changes.hpp"

namespace tervalo::bench {

// With half = 2 around (100, 50), the corner is (98, 48) and the side 5.
ScreenPatch::ScreenPatch(const std::string& display, int x, int y, int half)
    : x_(x - half), y_(y - half), side_(2 * half + 1) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_) != 0) {
    // xcb_connect returns an object even when it fails, and that still has to be released; the
    // null left behind is what ok(), change() and the destructor test.
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

ScreenPatch::~ScreenPatch() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::optional<std::uint32_t> ScreenPatch::change() {
  if (connection_ == nullptr) return std::nullopt;
  const auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x_),
                                    static_cast<std::int16_t>(y_), static_cast<std::uint16_t>(side_),
                                    static_cast<std::uint16_t>(side_), ~0u);
  xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::uint32_t> shown;
  const auto pixels = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
  // 24-bit colour in 32-bit pixels, blue first.
  if (reply->depth == 24 && static_cast<std::size_t>(xcb_get_image_data_length(reply)) == pixels * 4) {
    const std::uint8_t* bgrx = xcb_get_image_data(reply);
    shown = Animator::change_of(bgrx[2], bgrx[1], bgrx[0]);
    // An empty `shown`, from the first pixel or from a mismatch, ends the loop.
    for (std::size_t i = 1; i < pixels && shown; ++i) {
      const std::uint8_t* p = bgrx + i * 4;
      if (Animator::change_of(p[2], p[1], p[0]) != *shown) shown.reset();
    }
  }
  std::free(reply);
  return shown;
}

}  // namespace tervalo::bench
