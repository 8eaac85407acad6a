#pragma once

#include <cstdint>
#include <vector>

#include "tervalo/platform/rgba_frame.hpp"

namespace tervalo::core {

// Edge of a compared square, and height of a row of squares ("band").
inline constexpr std::uint32_t TILE_SIZE = 64;

// Squares (or bands) needed to cover `pixels`, the last one possibly narrower.
constexpr std::uint32_t squares_along(std::uint32_t pixels) {
  return (pixels + TILE_SIZE - 1) / TILE_SIZE;
}

// A changed rectangle; never spans two bands (y is a multiple of TILE_SIZE, h <= TILE_SIZE).
struct DirtyRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const DirtyRect&) const = default;
};

struct BandDiff {
  std::vector<DirtyRect> rects;  // left to right
  std::uint32_t changed_squares = 0;
};

// Compares band number `band` (below squares_along(height)) of two images of the same width,
// height and layout; all four bytes of a pixel count. Adjacent changed squares of the band merge
// into one rectangle.
BandDiff diff_band(const platform::RgbaFrame& current, const platform::RgbaFrame& previous,
                   std::uint32_t band);

// Same, appending the rectangles to `rects` (which keeps its capacity across frames); returns the
// number of changed squares.
std::uint32_t diff_band_into(const platform::RgbaFrame& current,
                             const platform::RgbaFrame& previous, std::uint32_t band,
                             std::vector<DirtyRect>& rects);

}  // namespace tervalo::core
