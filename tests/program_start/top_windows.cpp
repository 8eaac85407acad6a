/*
 * Looks at an X display from outside the program under test, over a short-lived xcb connection per
 * call. top_windows() lists the root's direct children with title, size and map state, and
 * visible_windows_titled() filters that list. request_close() sends a close message to one window
 * id taken from such a list.
 */
#include "top_windows.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tervalo::program_start {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
  return {reply, &std::free};
}

Connection connect(const std::string& display) {
  Connection c(xcb_connect(display.c_str(), nullptr));
  // xcb_connect returns an object even when it fails, so the error must be asked for. The failed
  // connection still needs xcb_disconnect, which the deleter does on return.
  if (xcb_connection_has_error(c.get()) != 0) return nullptr;
  return c;
}

// The 0 is only_if_exists: the server creates an unknown name instead of answering NONE.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  auto reply = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string text_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  // The length counts 4-byte units, so at most 4096 bytes of a title are read.
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  // A property that is not set comes back with format 0 and so gives an empty text, which leads
  // top_windows() to its fallback.
  if (!reply || reply->format != 8) return {};
  // The value has no terminating zero; its length must be passed along.
  return {static_cast<const char*>(xcb_get_property_value(reply.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

}  // namespace

std::vector<TopWindow> top_windows(const std::string& display) {
  std::vector<TopWindow> windows;
  auto c = connect(display);
  if (!c) return windows;
  // The first screen's root, whatever screen the display name asks for.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  const xcb_atom_t net_wm_name = atom(c.get(), "_NET_WM_NAME");
  auto tree = own(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    TopWindow w;
    w.id = children[i];
    w.title = text_property(c.get(), w.id, net_wm_name);
    if (w.title.empty()) w.title = text_property(c.get(), w.id, XCB_ATOM_WM_NAME);
    auto attributes = own(xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), w.id), nullptr));
    auto geometry = own(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), w.id), nullptr));
    if (!attributes || !geometry) continue;  // gone meanwhile
    w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    w.width = geometry->width;
    w.height = geometry->height;
    windows.push_back(std::move(w));
  }
  return windows;
}

std::vector<TopWindow> visible_windows_titled(const std::string& display, const std::string& title) {
  std::vector<TopWindow> found;
  for (auto& w : top_windows(display)) {
    if (w.viewable && w.title == title) found.push_back(std::move(w));
  }
  return found;
}

bool request_close(const std::string& display, std::uint32_t window) {
  auto c = connect(display);
  if (!c) return false;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(c.get(), "WM_PROTOCOLS");
  message.data.data32[0] = atom(c.get(), "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window,
  // here the program itself.
  xcb_send_event(c.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  // A round trip makes sure the server has passed it on.
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  // True means the connection held, not that the window closed; callers must watch for that
  // themselves.
  return xcb_connection_has_error(c.get()) == 0;
}

}  // namespace tervalo::program_start
