#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "tervalo/platform/rgba_frame.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::core {

// From this quality on, chroma keeps full resolution (4:4:4); below it, 4:2:0.
inline constexpr int FULL_CHROMA_QUALITY = 90;

// Encodes the rectangle (x, y, w, h) of `frame` as a baseline JFIF JPEG (standard quantisation
// tables scaled by `quality`, standard Huffman tables, the fourth byte of a pixel ignored). Reads
// the rows in place with the frame's stride; the library's own message is the error. Environment
// variables never change the output.
std::expected<proto::Tile, std::string> encode_rect(const platform::RgbaFrame& frame,
                                                    std::uint32_t x, std::uint32_t y,
                                                    std::uint32_t w, std::uint32_t h,
                                                    int quality);

}  // namespace tervalo::core
