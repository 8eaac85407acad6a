#pragma once

#include <cstddef>
#include <string_view>

namespace tervalo::core {

// Length of the Unicode white-space character (UTF-8) at the front of `text`; 0 when there is none.
std::size_t unicode_space_at_front(std::string_view text);

// `text` without the Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// Whether any Unicode white-space character stands anywhere in `text`.
bool contains_unicode_space(std::string_view text);

}  // namespace tervalo::core
