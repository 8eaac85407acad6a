/*
 * Builds deterministic test images and measures what an encoder made of them. make_picture fills a
 * frame, and pixel_rgb and touch_pixel read or alter single pixels through the same offset
 * calculation. Encoded bytes can be examined in two independent ways: read_jpeg_header walks the
 * marker segments itself, while decode_jpeg has TurboJPEG rebuild the pixels. Its result can then
 * go to psnr, which compares it with a rectangle of the source frame.
 */
#include "encoder_test_support.hpp"

#include <turbojpeg.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace tervalo::core::test {
namespace {

// Each step is reversible, so different inputs give different 32-bit results; neighbouring pixels
// therefore get unrelated low bits although their inputs differ by one.
std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// Assumes rows without padding, four bytes per pixel, and does no bounds check. Widening y first
// keeps the product out of 32-bit arithmetic.
std::size_t offset_of(const platform::RgbaFrame& frame, std::uint32_t x, std::uint32_t y) {
  return (std::size_t{y} * frame.width + x) * 4;
}

}  // namespace

platform::RgbaFrame make_picture(std::uint32_t w, std::uint32_t h, platform::PixelLayout layout,
                                 std::uint32_t seed) {
  platform::RgbaFrame frame{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4), layout};
  const bool bgrx = layout == platform::PixelLayout::Bgrx;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Smooth ramps kept below 240 so that the noise never wraps round.
      const std::uint32_t noise = mix(seed * 0x9e3779b9U + y * 65536U + x) & 0x0f;
      // x + y takes w + h - 1 different values, so blue runs along the diagonal; the fallback of 1
      // avoids a modulo by zero.
      const std::uint32_t span = w + h > 1 ? w + h - 1 : 1;
      // With w = 96, x = 95 gives 239, and the largest noise of 15 makes 254. A width of 1 divides
      // by 1 instead of 0.
      const auto r = static_cast<std::uint8_t>(x * 239U / (w > 1 ? w - 1 : 1) + noise);
      const auto g = static_cast<std::uint8_t>(y * 239U / (h > 1 ? h - 1 : 1) + noise);
      const auto b = static_cast<std::uint8_t>((x + y + seed * 17U) % span * 239U / span + noise);
      std::uint8_t* p = frame.data.data() + offset_of(frame, x, y);
      p[0] = bgrx ? b : r;
      p[1] = g;
      p[2] = bgrx ? r : b;
      p[3] = 0xff;
    }
  }
  return frame;
}

void touch_pixel(platform::RgbaFrame& frame, std::uint32_t x, std::uint32_t y) {
  // Offset 1 is green in both layouts, so no layout check is needed. Flipping the top bit always
  // changes the byte, and a second call restores it.
  frame.data[offset_of(frame, x, y) + 1] ^= 0x80;
}

Rgb pixel_rgb(const platform::RgbaFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = frame.data.data() + offset_of(frame, x, y);
  if (frame.layout == platform::PixelLayout::Bgrx) return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

std::optional<DecodedJpeg> decode_jpeg(const proto::Bytes& jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  DecodedJpeg out;
  int subsamp = 0;
  int colorspace = 0;
  std::optional<DecodedJpeg> result;
  if (tjDecompressHeader3(handle, data, jpeg.size(), &out.width, &out.height, &subsamp,
                          &colorspace) == 0) {
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    // Pitch 0 means tightly packed rows, matching the width * height * 3 buffer. Failure here
    // leaves result empty but still reaches tjDestroy below.
    if (tjDecompress2(handle, data, jpeg.size(), out.rgb.data(), out.width, 0, out.height,
                      TJPF_RGB, TJFLAG_ACCURATEDCT) == 0) {
      result = std::move(out);
    }
  }
  tjDestroy(handle);
  return result;
}

std::optional<JpegHeader> read_jpeg_header(const proto::Bytes& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  JpegHeader header;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return std::nullopt;
    const int marker = jpeg[i + 1];
    // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
    // length to the next segment.
    const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    const std::uint8_t* body = jpeg.data() + i + 4;
    if (i + 2 + length > jpeg.size()) return std::nullopt;
    if (marker == 0xDA) return header;  // start of scan: the headers are over
    if (marker == 0xDD) header.restart_interval = true;
    if (marker == 0xE0 && length >= 7 && body[0] == 'J' && body[1] == 'F' && body[2] == 'I' &&
        body[3] == 'F' && body[4] == 0) {
      header.jfif = true;
    }
    // C4, C8 and CC lie within the SOF range but are not frame headers: they are DHT, JPG and DAC.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                     marker != 0xCC;
    if (sof && length >= 8) {
      header.sof_marker = marker;
      header.components = body[5];
      for (int c = 0; c < header.components && c < 3 && std::size_t(8 + 3 * c) < length; ++c) {
        header.h_samp[c] = body[7 + 3 * c] >> 4;
        header.v_samp[c] = body[7 + 3 * c] & 0x0f;
      }
    }
    i += 2 + length;
  }
  return std::nullopt;
}

// The rectangle must lie inside source and decoded must not be empty.
double psnr(const DecodedJpeg& decoded, const platform::RgbaFrame& source, std::uint32_t x,
            std::uint32_t y) {
  double squared = 0;
  for (int row = 0; row < decoded.height; ++row) {
    for (int col = 0; col < decoded.width; ++col) {
      const Rgb want = pixel_rgb(source, x + col, y + row);
      const std::uint8_t* got = decoded.rgb.data() + (std::size_t(row) * decoded.width + col) * 3;
      const double d[3] = {double(got[0]) - want.r, double(got[1]) - want.g,
                           double(got[2]) - want.b};
      squared += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
  }
  const double mse = squared / (double(decoded.width) * decoded.height * 3);
  // Identical pictures would divide by zero, so they score infinity and pass any minimum. For
  // scale, an error of 1 in every channel gives an mse of 1, about 48.1 dB.
  if (mse == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tervalo::core::test
