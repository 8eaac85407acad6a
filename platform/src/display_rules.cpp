/*
 * Decides when a display name counts as blank, numbers nameless displays from one, and gives a
 * non-empty list a primary display.
 */
#include "display_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "utf8.hpp"

namespace tervalo::platform {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  auto cps = decode_utf8(utf8);
  return std::all_of(cps.begin(), cps.end(), is_white_space);
}

std::string display_name(const std::optional<std::string>& name, std::size_t position) {
  // A kept name is not trimmed; a name of spaces at position 0 becomes "Pantalla 1".
  return name && !is_blank(*name) ? *name : fmt::format("Pantalla {}", position + 1);
}

void ensure_primary(std::vector<proto::DisplayInfo>& displays) {
  // An empty list is left as it is, since front() needs an element.
  if (!displays.empty() && std::none_of(displays.begin(), displays.end(), [](const auto& d) { return d.primary; })) {
    displays.front().primary = true;
  }
}

}  // namespace tervalo::platform
