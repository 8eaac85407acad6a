#pragma once

#include <cstdint>

#include "tervalo/platform/pixel_buffer.hpp"

namespace tervalo::platform {

// Byte order of one 4-byte pixel. An X server hands out B, G, R, X; the encoder takes either
// directly, so capture never pays for a per-pixel conversion. The fourth byte carries no meaning.
enum class PixelLayout : std::uint8_t { Rgba, Bgrx };

// One captured display: rows top-down without padding, pixel (x, y) at byte (y * width + x) * 4.
struct RgbaFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer data;
  PixelLayout layout = PixelLayout::Rgba;
};

}  // namespace tervalo::platform
