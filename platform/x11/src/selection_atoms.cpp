/*
 * Prepares everything a selection transfer starts from: it connects, resolves the atoms, then
 * creates the window, and hands all three over in one SelectionEndpoint. The first step that fails
 * ends the sequence and its error text is returned; the connection then closes with the local
 * object, which also makes the server drop a window created on it.
 */
#include "selection_atoms.hpp"

namespace tervalo::platform::x11 {
namespace {

std::expected<SelectionAtoms, std::string> intern_selection_atoms(const XcbConnection& c) {
  SelectionAtoms a;
  struct Entry {
    xcb_atom_t* slot;
    const char* name;
  };
  const Entry entries[] = {{&a.clipboard, "CLIPBOARD"}, {&a.targets, "TARGETS"},        {&a.utf8, "UTF8_STRING"},
                           {&a.incr, "INCR"},           {&a.uri_list, "text/uri-list"}, {&a.property, "TERVALO_SELECTION"}};
  for (const auto& e : entries) {
    auto atom = c.intern(e.name);
    if (!atom) {
      return std::unexpected(std::move(atom.error()));
    }
    *e.slot = *atom;
  }
  return a;
}

std::expected<xcb_window_t, std::string> create_selection_window(const XcbConnection& c) {
  const xcb_window_t w = xcb_generate_id(c.get());
  // The values follow the order of the mask bits, override-redirect before the event mask. Without
  // PROPERTY_CHANGE the window would get no PropertyNotify, which incremental transfers wait for.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  auto made = c.check(xcb_create_window_checked(c.get(), XCB_COPY_FROM_PARENT, w, c.root(), 0, 0, 1, 1, 0,
                                                XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                                XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values),
                      "CreateWindow");
  if (!made) {
    return std::unexpected(std::move(made.error()));
  }
  return w;
}

}  // namespace

std::expected<SelectionEndpoint, std::string> open_selection_endpoint(const std::string& display) {
  auto c = XcbConnection::open(display);
  if (!c) {
    return std::unexpected(std::move(c.error()));
  }
  auto atoms = intern_selection_atoms(*c);
  if (!atoms) {
    return std::unexpected(std::move(atoms.error()));
  }
  auto window = create_selection_window(*c);
  if (!window) {
    return std::unexpected(std::move(window.error()));
  }
  return SelectionEndpoint{std::move(*c), *window, *atoms};
}

}  // namespace tervalo::platform::x11
