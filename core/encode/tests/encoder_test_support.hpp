#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tervalo/platform/rgba_frame.hpp"
#include "tervalo/proto/bytes.hpp"

namespace tervalo::core::test {

// A busy, deterministic picture (gradients plus per-pixel noise) in the given byte layout; the
// same (w, h, seed) gives the same picture in either layout.
platform::RgbaFrame make_picture(std::uint32_t w, std::uint32_t h,
                                 platform::PixelLayout layout = platform::PixelLayout::Rgba,
                                 std::uint32_t seed = 1);

// Changes one colour byte of pixel (x, y).
void touch_pixel(platform::RgbaFrame& frame, std::uint32_t x, std::uint32_t y);

// The frame's pixel (x, y) as R, G, B whatever its layout.
struct Rgb {
  std::uint8_t r, g, b;
};
Rgb pixel_rgb(const platform::RgbaFrame& frame, std::uint32_t x, std::uint32_t y);

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3
};
// Decodes with TurboJPEG; empty when the bytes are no JPEG.
std::optional<DecodedJpeg> decode_jpeg(const proto::Bytes& jpeg);

// What the frame header says: the SOFn marker byte and the sampling factors of each component.
struct JpegHeader {
  int sof_marker = 0;
  int components = 0;
  int h_samp[3] = {};
  int v_samp[3] = {};
  bool restart_interval = false;
  bool jfif = false;
};
std::optional<JpegHeader> read_jpeg_header(const proto::Bytes& jpeg);

// Peak signal-to-noise ratio in dB of a decoded picture against the source rectangle at (x, y).
double psnr(const DecodedJpeg& decoded, const platform::RgbaFrame& source, std::uint32_t x,
            std::uint32_t y);

}  // namespace tervalo::core::test
