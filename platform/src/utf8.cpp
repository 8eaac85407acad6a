/*
 * Decodes, encodes and cleans UTF-8 by hand. Decoding and cleaning both step through the text with
 * next_code_point, which consumes at least one byte a call, so their loops end on any input.
 */
#include "utf8.hpp"

namespace tervalo::platform {
namespace {

// The code point starting at `i` (U+FFFD for an invalid sequence); advances `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b = s[i];
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length, used to reject overlong forms: C0 80 decodes
  // to 0, below 0x80.
  char32_t min = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t k = 1;
  // Stops at the first byte that is not a continuation, so that byte starts the next sequence: E2
  // 82 41 gives one U+FFFD, then 'A'.
  for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) {
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i += k;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    out.push_back(next_code_point(text, i));
  }
  return out;
}

// Picks the shortest form for the value: U+20AC becomes E2 82 AC. The value is not checked, so
// callers must pass a valid code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string clean_utf8(std::string_view text) {
  std::string out;
  // Only a starting size: one invalid byte such as FF grows to three.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    if (cp == 0) {
      break;
    }
    // A real U+FFFD in the text decodes to the same value as an invalid sequence; its source bytes
    // tell the two apart.
    if (cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
      append_utf8(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace tervalo::platform
