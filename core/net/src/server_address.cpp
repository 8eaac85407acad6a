/*
 * Trims a server address and adds the default port where none is given: "host:5000" stays as it
 * is, while "::1" gains brackets and the port.
 */
#include "tervalo/core/server_address.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tervalo/core/unicode_space.hpp"

namespace tervalo::core {

std::string normalize_server_address(std::string_view address) {
  const std::string_view s = trim_unicode_space(address);
  const bool bracketed = s.starts_with('[');
  const auto colons = std::count(s.begin(), s.end(), ':');
  // A bracketed address has its own port only if a colon follows the closing bracket.
  if (bracketed && s.find("]:") != std::string_view::npos) return std::string(s);
  if (!bracketed && colons == 1) return std::string(s);
  if (!bracketed && colons > 1) return fmt::format("[{}]:{}", s, DEFAULT_SERVER_PORT);
  return fmt::format("{}:{}", s, DEFAULT_SERVER_PORT);
}

}  // namespace tervalo::core
