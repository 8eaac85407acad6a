#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tervalo::platform::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// One connection to the X server. xcb reports a lost server or a refused request as a value, never by
// ending the process.
class XcbConnection {
 public:
  static std::expected<XcbConnection, std::string> open(const std::string& display);

  xcb_connection_t* get() const { return conn_.get(); }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool broken() const { return xcb_connection_has_error(conn_.get()) != 0; }
  std::string broken_text() const;

  // The text for a failed request: the server's error, or the state of the connection.
  std::string request_error(std::string_view what, xcb_generic_error_t* error) const;
  // Checks a request sent with its _checked form.
  std::expected<void, std::string> check(xcb_void_cookie_t cookie, std::string_view what) const;

  std::expected<xcb_atom_t, std::string> intern(std::string_view name) const;

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> conn_;
  xcb_screen_t* screen_ = nullptr;
};

// Waits for a reply; a missing reply becomes the request's error text.
template <typename Reply, typename Cookie, typename Fetch>
std::expected<XcbReply<Reply>, std::string> await_reply(const XcbConnection& c, Cookie cookie, Fetch fetch,
                                                        std::string_view what) {
  xcb_generic_error_t* error = nullptr;
  Reply* reply = fetch(c.get(), cookie, &error);
  if (reply == nullptr) {
    return std::unexpected(c.request_error(what, error));
  }
  return XcbReply<Reply>(reply);
}

}  // namespace tervalo::platform::x11
