/*
 * Finds and trims white space in UTF-8 text, both ASCII and the wider Unicode forms. The helpers
 * return the byte length of one space at an end, or 0 if there is none, so trimming can cut whole
 * characters.
 */
#include "tervalo/core/unicode_space.hpp"

#include <array>

namespace tervalo::core {

namespace {

// The UTF-8 forms of the white-space characters beyond ASCII.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_at_back(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.back())) return 1;
  for (std::string_view w : WIDE_SPACES)
    if (s.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::size_t unicode_space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.front())) return 1;
  for (std::string_view w : WIDE_SPACES)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = unicode_space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

bool contains_unicode_space(std::string_view s) {
  // Testing every byte offset is enough, because each wide form begins with a UTF-8 lead byte and
  // so cannot match inside another character.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (unicode_space_at_front(s.substr(i)) != 0) return true;
  return false;
}

}  // namespace tervalo::core
