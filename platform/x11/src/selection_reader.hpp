#pragma once

#include <optional>
#include <string>

#include "selection_atoms.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"

namespace tervalo::platform::x11 {

// Asks the CLIPBOARD owner for its content in one target and reads the answer, long ones piece by
// piece; every wait is bounded.
class SelectionReader {
 public:
  static std::expected<SelectionReader, std::string> open(const X11Options& options);

  std::optional<std::string> read(xcb_atom_t target, const X11Options& options);
  const SelectionAtoms& atoms() const { return atoms_; }
  bool broken() const { return c_.broken(); }

 private:
  explicit SelectionReader(SelectionEndpoint endpoint)
      : c_(std::move(endpoint.c)), window_(endpoint.window), atoms_(endpoint.atoms) {}

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string data;
  };
  // Reads and deletes our property; none when it is larger than `limit`.
  std::optional<Property> take_property(std::size_t limit);
  std::optional<std::string> read_incr(const X11Options& options);

  XcbConnection c_;
  xcb_window_t window_;
  SelectionAtoms atoms_;
};

}  // namespace tervalo::platform::x11
