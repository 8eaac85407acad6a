#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervalo::platform {

// Code points of a UTF-8 text; each invalid sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// Valid UTF-8 of the same text, invalid sequences replaced, cut at the first NUL.
std::string clean_utf8(std::string_view text);

}  // namespace tervalo::platform
