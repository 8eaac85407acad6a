/*
 * Rebuilds the host's picture from JPEG tiles and offers measures to judge it. The canvas lives on
 * between frames, so a frame with few tiles repaints just their areas. The two free functions keep
 * no state and work on plain pixel buffers and tile lists.
 */
#include "frame_canvas.hpp"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace tervalo::e2e {

// Tiles are drawn in order, so after a failure those before the bad one stay on the canvas.
bool FrameCanvas::apply(const proto::VideoFrame& frame, std::string* error) {
  if (frame.width != width_ || frame.height != height_) {
    width_ = frame.width;
    height_ = frame.height;
    rgba_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
  }
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  std::vector<std::uint8_t> pixels;
  for (const proto::Tile& t : frame.tiles) {
    // A tile may touch the edge: in a width of 640, x 576 with w 64 passes and x 577 does not.
    if (t.x + t.w > width_ || t.y + t.h > height_) {
      if (error) *error = "tile outside the frame";
      return false;
    }
    pixels.resize(static_cast<std::size_t>(t.w) * t.h * 4);
    if (tjDecompress2(tj.get(), t.jpeg.data(), static_cast<unsigned long>(t.jpeg.size()), pixels.data(),
                      static_cast<int>(t.w), 0, static_cast<int>(t.h), TJPF_RGBA, 0) != 0) {
      if (error) *error = tjGetErrorStr2(tj.get());
      return false;
    }
    for (std::uint32_t row = 0; row < t.h; ++row) {
      // With a width of 640, row 2 of a tile at (16, 8) starts at ((8 + 2) * 640 + 16) * 4 = byte
      // 25664.
      std::memcpy(&rgba_[((static_cast<std::size_t>(t.y) + row) * width_ + t.x) * 4],
                  &pixels[static_cast<std::size_t>(row) * t.w * 4], static_cast<std::size_t>(t.w) * 4);
    }
  }
  return true;
}

// Images that differ in size, or are empty, score 0, the worst match. If every channel is off by
// 1, the mean square error is 1 and the result about 48.1 dB.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = static_cast<double>(a[i + c]) - static_cast<double>(b[i + c]);
      sum += d * d;
      ++n;
    }
  }
  // Equal images would divide by zero below, so they get a fixed high score.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// Tests each pixel against the tiles, whose right and bottom edges are exclusive; overlaps do no
// harm, and an empty rectangle counts as covered.
bool tiles_cover(const std::vector<proto::Tile>& tiles, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                 std::uint32_t h) {
  for (std::uint32_t py = y; py < y + h; ++py) {
    for (std::uint32_t px = x; px < x + w; ++px) {
      bool inside = false;
      for (const auto& t : tiles) {
        if (px >= t.x && px < t.x + t.w && py >= t.y && py < t.y + t.h) {
          inside = true;
          break;
        }
      }
      if (!inside) return false;
    }
  }
  return true;
}

}  // namespace tervalo::e2e
