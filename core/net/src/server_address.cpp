#include "tervalo/core/server_address.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tervalo::core {

namespace {

// The UTF-8 forms of the white-space characters beyond ASCII.
constexpr std::array<std::string_view, 18> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view IDEOGRAPHIC_SPACE = "\xE3\x80\x80";

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character at the front (or, with `back`, at the end) of s; 0 if none.
std::size_t space_at(std::string_view s, bool back) {
  if (s.empty()) return 0;
  if (is_ascii_space(back ? s.back() : s.front())) return 1;
  const auto matches = [&](std::string_view w) { return back ? s.ends_with(w) : s.starts_with(w); };
  if (matches(IDEOGRAPHIC_SPACE)) return IDEOGRAPHIC_SPACE.size();
  for (std::string_view w : WIDE_SPACES)
    if (matches(w)) return w.size();
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string normalize_server_address(std::string_view address) {
  const std::string_view s = trim(address);
  const bool bracketed = s.starts_with('[');
  const auto colons = std::count(s.begin(), s.end(), ':');
  if (bracketed && s.find("]:") != std::string_view::npos) return std::string(s);
  if (!bracketed && colons == 1) return std::string(s);
  if (!bracketed && colons > 1) return fmt::format("[{}]:{}", s, DEFAULT_SERVER_PORT);
  return fmt::format("{}:{}", s, DEFAULT_SERVER_PORT);
}

}  // namespace tervalo::core
