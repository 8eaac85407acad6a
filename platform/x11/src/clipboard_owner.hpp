#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "selection_atoms.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"

namespace tervalo::platform::x11 {

// Serves our text on CLIPBOARD from a window of its own, on a thread of its own: TARGETS and
// UTF8_STRING, long texts piece by piece (INCR).
class ClipboardOwner {
 public:
  static std::expected<std::unique_ptr<ClipboardOwner>, std::string> start(const X11Options& options);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  std::expected<void, std::string> take(const std::string& text);
  // Our text while the server still names our window as the owner.
  std::optional<std::string> text_if_owner();
  bool broken() const { return c_.broken(); }

 private:
  struct Transfer {
    std::shared_ptr<const std::string> text;
    std::size_t offset = 0;
    std::chrono::steady_clock::time_point last_step;
  };

  ClipboardOwner(SelectionEndpoint endpoint, std::size_t chunk, int wake_read, int wake_write);
  void run();
  void on_request(const xcb_selection_request_event_t& e);
  void on_property(const xcb_property_notify_event_t& e);
  void on_clear();
  void expire_transfers();
  bool server_names_us();

  XcbConnection c_;
  xcb_window_t window_;
  SelectionAtoms atoms_;
  std::size_t chunk_;
  int wake_read_;
  int wake_write_;

  std::mutex mutex_;
  std::shared_ptr<const std::string> text_;
  bool owned_ = false;

  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;  // event thread only
  std::thread thread_;
};

}  // namespace tervalo::platform::x11
