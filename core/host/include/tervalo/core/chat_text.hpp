#pragma once

#include <cstddef>

namespace tervalo::core {

// The most of one chat message that either side keeps, in Unicode scalar values.
inline constexpr std::size_t CHAT_MAX_CHARS = 4000;

}  // namespace tervalo::core
