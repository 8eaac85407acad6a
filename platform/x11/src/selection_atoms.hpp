#pragma once

#include <poll.h>

#include <chrono>
#include <expected>
#include <string>

#include "xcb_connection.hpp"

namespace tervalo::platform::x11 {

struct SelectionAtoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t targets = XCB_ATOM_NONE;
  xcb_atom_t utf8 = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t uri_list = XCB_ATOM_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;  // where answers to our own requests land
};

// A connection with the atoms and an unmapped window of its own that listens for property changes
// on itself: what both sides of a selection transfer start from.
struct SelectionEndpoint {
  XcbConnection c;
  xcb_window_t window = XCB_WINDOW_NONE;
  SelectionAtoms atoms;
};

std::expected<SelectionEndpoint, std::string> open_selection_endpoint(const std::string& display);

// The next event that `wanted` accepts, read until `deadline`; null on timeout or a lost server.
// Other events are dropped.
template <typename Wanted>
XcbReply<xcb_generic_event_t> wait_for_event(const XcbConnection& c, std::chrono::steady_clock::time_point deadline,
                                             Wanted wanted) {
  xcb_flush(c.get());
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c.get())) {
      XcbReply<xcb_generic_event_t> owned(ev);
      if (wanted(*ev)) {
        return owned;
      }
    }
    if (c.broken()) {
      return nullptr;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return nullptr;
    }
    pollfd fd{xcb_get_file_descriptor(c.get()), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

}  // namespace tervalo::platform::x11
