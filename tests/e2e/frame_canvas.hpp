#pragma once

// What a viewer would show: the host's screen rebuilt from the JPEG tiles of its frames.

#include <cstdint>
#include <string>
#include <vector>

#include "tervalo/proto/records.hpp"

namespace tervalo::e2e {

class FrameCanvas {
 public:
  // Draws every tile of the frame (a frame of another size starts a new canvas). Error: the first
  // tile that did not decode.
  bool apply(const proto::VideoFrame& frame, std::string* error = nullptr);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  std::uint32_t width_ = 0, height_ = 0;
  std::vector<std::uint8_t> rgba_;
};

// Peak signal-to-noise ratio over the R, G and B channels of two images of one size (dB; 99 when equal).
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// True when the union of the tiles covers every pixel of the rectangle.
bool tiles_cover(const std::vector<proto::Tile>& tiles, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                 std::uint32_t h);

}  // namespace tervalo::e2e
