#include "tervalo/app/ui_names.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tervalo::app {
namespace {

constexpr std::string_view VIEWER_PREFIX = "viewer-";

}  // namespace

std::string viewer_window_label(std::uint32_t n) { return fmt::format("{}{}", VIEWER_PREFIX, n); }

std::optional<std::uint32_t> viewer_window_number(std::string_view label) {
  if (!label.starts_with(VIEWER_PREFIX)) return std::nullopt;
  std::string_view digits = label.substr(VIEWER_PREFIX.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace tervalo::app
