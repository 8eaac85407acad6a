#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervalo/proto/records.hpp"

namespace tervalo::platform {

// Display indices are one byte: monitors past this many are not listed.
inline constexpr std::size_t kMaxDisplays = 256;

// True for the empty text and for a text made only of Unicode White_Space.
bool is_blank(std::string_view utf8);

// The name kept as it is, or "Pantalla N" (N = position + 1) when it is absent or blank.
std::string display_name(const std::optional<std::string>& name, std::size_t position);

// When no display is primary, the first one becomes it.
void ensure_primary(std::vector<proto::DisplayInfo>& displays);

}  // namespace tervalo::platform
