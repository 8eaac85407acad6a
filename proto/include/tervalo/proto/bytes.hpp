#pragma once

#include <cstdint>
#include <vector>

namespace tervalo::proto {

using Bytes = std::vector<std::uint8_t>;

}  // namespace tervalo::proto
