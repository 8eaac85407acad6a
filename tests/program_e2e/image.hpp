#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tervalo::program_e2e {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Screen pixels, 4 bytes a pixel in R, G, B, A order.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* at(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
  }
  Image crop(Rect r) const;
  // Area-averaged to the given size.
  Image scaled(int w, int h) const;
  bool write_jpeg(const std::filesystem::path& path) const;
};

// Peak signal-to-noise ratio in dB over R, G and B of two images of one size.
double psnr(const Image& a, const Image& b);

// The smallest rectangle holding every pixel within `tolerance` of rgb (0xRRGGBB) in each channel.
std::optional<Rect> bounds_of_colour(const Image& image, std::uint32_t rgb, int tolerance);

}  // namespace tervalo::program_e2e
