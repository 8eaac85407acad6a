#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tervalo/core/tile_diff.hpp"
#include "tervalo/platform/rgba_frame.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::core {

enum class Comparison { Unchanged, Partial, KeyFrame };

// Per-band rectangles and tiles; kept by the caller across frames so that their storage is reused.
struct BandResults {
  std::vector<std::vector<DirtyRect>>& rects;
  std::vector<std::vector<proto::Tile>>& tiles;
};

// Compares `frame` with `previous` (same size and layout) on the data-parallel pool, in pieces of
// a band's squares. When the update is partial, the tiles of each band's rectangles are in `out.tiles`;
// encoding starts as soon as no outcome of the bands still unread could make it a key frame, so
// no work is wasted on an update that ends up a key frame. The first encoding error stops the
// work not yet started and is the result.
std::expected<Comparison, std::string> compare_and_encode(const platform::RgbaFrame& frame,
                                                          const platform::RgbaFrame& previous,
                                                          int quality, BandResults out);

}  // namespace tervalo::core
