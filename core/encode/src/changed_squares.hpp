#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tervalo/core/tile_diff.hpp"
#include "tervalo/platform/rgba_frame.hpp"

namespace tervalo::core {

// The two halves of diff_band_into, so that one band can be compared in pieces of columns.

// Sets changed[c] to 1 for every changed square of band `band` in columns first..last-1 (and
// leaves the other entries of `changed`, indexed by column, alone); returns how many changed.
std::uint32_t mark_changed_squares(const platform::RgbaFrame& current,
                                   const platform::RgbaFrame& previous, std::uint32_t band,
                                   std::uint32_t first, std::uint32_t last,
                                   std::span<std::uint8_t> changed);

// Appends the maximal runs of marked squares of band `band` (`changed` covers every column) to
// `rects`, left to right.
void append_runs(std::span<const std::uint8_t> changed, std::uint32_t width, std::uint32_t height,
                 std::uint32_t band, std::vector<DirtyRect>& rects);

}  // namespace tervalo::core
