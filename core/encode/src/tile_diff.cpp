#include "tervalo/core/tile_diff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "changed_squares.hpp"

namespace tervalo::core {
namespace {

constexpr std::size_t BYTES_PER_PIXEL = 4;
constexpr std::size_t SQUARE_BYTES = TILE_SIZE * BYTES_PER_PIXEL;
// 65535 pixels make at most 1024 squares in a row.
constexpr std::size_t MAX_COLUMNS = 1024;

bool segment_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t begin,
                     std::size_t end) {
  return std::memcmp(a + begin, b + begin, end - begin) != 0;
}

}  // namespace

std::uint32_t mark_changed_squares(const platform::RgbaFrame& current,
                                   const platform::RgbaFrame& previous, std::uint32_t band,
                                   std::uint32_t first, std::uint32_t last,
                                   std::span<std::uint8_t> changed) {
  const std::size_t stride = std::size_t{current.width} * BYTES_PER_PIXEL;
  const std::uint32_t y0 = band * TILE_SIZE;
  const std::uint32_t bh = std::min(TILE_SIZE, current.height - y0);
  const std::uint32_t squares = last - first;
  std::uint32_t changed_count = 0;
  // Marked here and written back once: the caller's marks of neighbouring pieces share a cache
  // line, which other threads write while this one reads its marks on every row.
  std::array<std::uint8_t, MAX_COLUMNS> marks;
  std::copy(changed.begin() + first, changed.begin() + last, marks.begin() + first);

  // Row by row over the whole band keeps the reads sequential. Each row compares the spans of
  // squares not yet known to differ in one go, and only a span that differs is split into its
  // squares; a square stops being compared at its first differing row.
  for (std::uint32_t r = 0; r < bh && changed_count < squares; ++r) {
    const std::size_t offset = std::size_t{y0 + r} * stride;
    const std::uint8_t* a = current.data.data() + offset;
    const std::uint8_t* b = previous.data.data() + offset;
    std::uint32_t e = first;
    while (e < last) {
      if (marks[e]) {
        ++e;
        continue;
      }
      std::uint32_t f = e;
      while (f < last && !marks[f]) ++f;
      const std::size_t span_end = std::min(stride, f * SQUARE_BYTES);
      if (segment_differs(a, b, e * SQUARE_BYTES, span_end)) {
        for (std::uint32_t k = e; k < f; ++k) {
          if (segment_differs(a, b, k * SQUARE_BYTES, std::min(stride, (k + 1) * SQUARE_BYTES))) {
            marks[k] = 1;
            ++changed_count;
          }
        }
      }
      e = f;
    }
  }
  std::copy(marks.begin() + first, marks.begin() + last, changed.begin() + first);
  return changed_count;
}

void append_runs(std::span<const std::uint8_t> changed, std::uint32_t width, std::uint32_t height,
                 std::uint32_t band, std::vector<DirtyRect>& rects) {
  const std::uint32_t cols = squares_along(width);
  const std::uint32_t y0 = band * TILE_SIZE;
  const std::uint32_t bh = std::min(TILE_SIZE, height - y0);
  for (std::uint32_t first = 0; first < cols;) {
    if (!changed[first]) {
      ++first;
      continue;
    }
    std::uint32_t end = first;
    while (end < cols && changed[end]) ++end;
    const std::uint32_t x = first * TILE_SIZE;
    rects.push_back({x, y0, std::min(end * TILE_SIZE, width) - x, bh});
    first = end;
  }
}

std::uint32_t diff_band_into(const platform::RgbaFrame& current,
                             const platform::RgbaFrame& previous, std::uint32_t band,
                             std::vector<DirtyRect>& rects) {
  const std::uint32_t cols = squares_along(current.width);
  std::array<std::uint8_t, MAX_COLUMNS> marks;
  const std::span<std::uint8_t> changed(marks.data(), cols);
  std::fill(changed.begin(), changed.end(), 0);
  const std::uint32_t count = mark_changed_squares(current, previous, band, 0, cols, changed);
  append_runs(changed, current.width, current.height, band, rects);
  return count;
}

BandDiff diff_band(const platform::RgbaFrame& current, const platform::RgbaFrame& previous,
                   std::uint32_t band) {
  BandDiff diff;
  diff.changed_squares = diff_band_into(current, previous, band, diff.rects);
  return diff;
}

}  // namespace tervalo::core
