#pragma once

// A screen update as the viewer page receives it: raw little-endian bytes, never JSON.
//   kind 1 (u8), seq (u64), display (u8), width (u32), height (u32), keyframe (u8), tile count (u32),
//   then per tile x, y, w, h, JPEG length (u32 each) and the JPEG bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tervalo/proto/records.hpp"

namespace tervalo::app {

inline constexpr std::uint8_t FRAME_MESSAGE_KIND = 1;
inline constexpr std::size_t FRAME_MESSAGE_HEADER = 23;
inline constexpr std::size_t FRAME_MESSAGE_TILE_HEADER = 20;

// One allocation, at the final size.
std::vector<std::uint8_t> encode_frame_message(const proto::VideoFrame& frame);

}  // namespace tervalo::app
