/*
 * Paints synthetic screens pixel by pixel through one clipped and clamped write. make_desktop
 * layers its items so that later ones cover earlier ones, while change_squares repaints some
 * squares of a copy. Each seeds its own generator and passes it by reference to the painting
 * methods, so the order and size of the items decide the random detail of those drawn after them.
 */
#include "desktop_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

namespace tervalo::bench {
namespace {

// Borrows the frame, whose data must already hold width * height * 4 bytes.
struct Painter {
  platform::RgbaFrame& f;

  // Pixels off the frame are dropped, so shapes may overhang its edges. Colours are clamped
  // because photo grain can push them out of range: green alone reaches 240 before grain.
  void put(std::uint32_t x, std::uint32_t y, int r, int g, int b) {
    if (x >= f.width || y >= f.height) return;
    std::uint8_t* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    p[3] = 0xff;
  }
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, int r, int g,
            int b) {
    for (std::uint32_t y = y0; y < y0 + h; ++y)
      for (std::uint32_t x = x0; x < x0 + w; ++x) put(x, y, r, g, b);
  }
  // Lines of glyph-sized dark strokes on a light page, like text at 8x16 pixels a character.
  void text(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
            std::mt19937& random) {
    for (std::uint32_t line = y0 + 4; line + 16 <= y0 + h; line += 18) {
      // For w = 60 this gives 30 to 59 pixels, a ragged right edge. w must be at least 2, or the
      // modulo divides by zero.
      const std::uint32_t length = w / 2 + random() % (w / 2);
      for (std::uint32_t cx = x0 + 6; cx + 8 <= x0 + length; cx += 8) {
        if (random() % 7 == 0) continue;  // a space
        // The 66 pixels of a glyph share 31 of these bits. Columns 0 and 7 of the cell stay blank
        // to separate characters.
        const std::uint32_t glyph = random();
        for (std::uint32_t gy = 3; gy < 14; ++gy)
          for (std::uint32_t gx = 1; gx < 7; ++gx)
            if ((glyph >> ((gy * 7 + gx) % 31)) & 1U) put(cx + gx, line + gy, 30, 30, 40);
      }
    }
  }
  // h must be at least 30, because h - 30 is unsigned and would wrap.
  void window(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
              std::mt19937& random) {
    for (std::uint32_t y = 0; y < 28; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        put(x0 + x, y0 + y, 40 + int(x * 60 / w), 70 + int(y * 2), 140 + int(x * 80 / w));
      }
    }
    fill(x0, y0 + 28, w, h - 28, 250, 250, 248);
    text(x0, y0 + 30, w, h - 30, random);
  }
  // Smooth colour fields plus grain, like a photograph.
  void photo(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
             std::mt19937& random) {
    std::normal_distribution<double> grain(0.0, 6.0);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const double u = double(x) / w, v = double(y) / h;
        const double sky = 0.5 + 0.5 * std::sin(u * 7.0 + v * 3.0) * std::cos(v * 5.0);
        put(x0 + x, y0 + y, int(90 + 120 * sky + grain(random)),
            int(110 + 90 * (1 - v) + 40 * std::sin(u * 13) + grain(random)),
            int(60 + 150 * v * sky + grain(random)));
      }
    }
  }
};

}  // namespace

platform::RgbaFrame make_desktop(std::uint32_t width, std::uint32_t height) {
  platform::RgbaFrame f{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4),
                        platform::PixelLayout::Rgba};
  Painter paint{f};
  std::mt19937 random(7);
  // Covers the whole frame, which also makes the zeroed buffer opaque.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      paint.put(x, y, 20 + int(x * 60 / width), 60 + int(y * 100 / height), 120 + int(y * 90 / height));
  paint.window(width / 20, height / 14, width * 9 / 20, height * 11 / 20, random);
  paint.window(width / 2, height / 5, width * 9 / 20, height * 7 / 10, random);
  paint.photo(width * 11 / 20, height * 3 / 10, width * 7 / 20, height * 4 / 10, random);
  paint.photo(width / 12, height * 2 / 3, width / 4, height / 4, random);
  paint.fill(0, height - 40, width, 40, 35, 38, 45);
  for (std::uint32_t i = 0; i < 12; ++i) paint.fill(10 + i * 48, height - 34, 36, 28, 90 + int(i) * 10, 120, 160);
  return f;
}

platform::RgbaFrame change_squares(const platform::RgbaFrame& screen, double share) {
  platform::RgbaFrame f = screen;
  Painter paint{f};
  // Rounded up so that partial edge squares count: 1920x1080 gives 30 columns and 17 bands, 510
  // squares.
  const std::uint32_t cols = (f.width + 63) / 64, bands = (f.height + 63) / 64;
  std::vector<std::uint32_t> squares(std::size_t{cols} * bands);
  std::iota(squares.begin(), squares.end(), 0U);
  std::mt19937 random(11);
  std::shuffle(squares.begin(), squares.end(), random);
  // Cutting a shuffled list picks squares without repeats; share must be from 0 to 1. With the
  // fixed seed, a smaller share is a subset of a larger one at the same size: 10% of 510 is the
  // first 51 squares of the 30% set.
  squares.resize(static_cast<std::size_t>(std::lround(share * double(squares.size()))));
  for (const std::uint32_t s : squares) {
    // With 30 columns, square 35 is column 5 of band 1, so its corner is (320, 64).
    const std::uint32_t x0 = s % cols * 64, y0 = s / cols * 64;
    // The patch and its text stay inside the square, so neighbouring squares are left as they
    // were.
    paint.fill(x0 + 2, y0 + 8, 60, 40, 250, 250, 248);
    paint.text(x0, y0 + 8, 60, 40, random);
  }
  return f;
}

}  // namespace tervalo::bench
