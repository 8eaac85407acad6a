#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tervalo::core {

// The first `max_chars` Unicode scalar values of a UTF-8 text (the whole text when it is shorter).
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace tervalo::core
