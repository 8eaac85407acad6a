/*
 * Cuts, shrinks, saves, compares and searches tightly packed RGBA pixels. Cropping and scaling
 * return new images and leave the source as it was, so calls can be chained: a screen grab is
 * cropped to a window, then scaled or searched for a colour. Coordinates are not checked against
 * the image, so a rectangle has to lie inside it.
 */
#include "image.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tervalo::program_e2e {

Image Image::crop(Rect r) const {
  Image out{r.width, r.height, std::vector<std::uint8_t>(static_cast<std::size_t>(r.width) * r.height * 4)};
  for (int y = 0; y < r.height; ++y) {
    std::copy_n(at(r.x, r.y + y), static_cast<std::size_t>(r.width) * 4, &out.rgba[static_cast<std::size_t>(y) * r.width * 4]);
  }
  return out;
}

Image Image::scaled(int w, int h) const {
  Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    // Source rows y0 up to but not including y1 feed output row y: 10 rows into 4 give 0-2, 2-5,
    // 5-7 and 7-10. When enlarging, the range could be empty; max keeps one row, so n is never 0.
    const int y0 = y * height / h, y1 = std::max(y0 + 1, (y + 1) * height / h);
    for (int x = 0; x < w; ++x) {
      const int x0 = x * width / w, x1 = std::max(x0 + 1, (x + 1) * width / w);
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += at(sx, sy)[c];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(sum[c] / n);
      o[3] = 255;
    }
  }
  return out;
}

bool Image::write_jpeg(const std::filesystem::path& path) const {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means packed rows. With jpeg null the library allocates the buffer, hence tjFree
  // below.
  const int failed = tjCompress2(handle, rgba.data(), width, 0, height, TJPF_RGBA, &jpeg, &size, TJSAMP_420, 90, 0);
  bool written = false;
  if (failed == 0) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      written = std::fwrite(jpeg, 1, size, f) == size;
      std::fclose(f);
    }
  }
  tjFree(jpeg);
  tjDestroy(handle);
  return written;
}

double psnr(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 0;
  double squared = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a.rgba[i]) - double(b.rgba[i]);
    squared += d * d;
  }
  // Three of every four bytes are compared, alpha being skipped above.
  const double mse = squared / (double(a.rgba.size()) * 3 / 4);
  if (mse == 0) return std::numeric_limits<double>::infinity();
  // A mean squared error of 100 gives about 28.1 dB.
  return 10 * std::log10(255.0 * 255.0 / mse);
}

std::optional<Rect> bounds_of_colour(const Image& image, std::uint32_t rgb, int tolerance) {
  const int want[3] = {int(rgb >> 16 & 0xff), int(rgb >> 8 & 0xff), int(rgb & 0xff)};
  // Inverted bounds: the first match sets all four, and x1 stays -1 without one.
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.at(x, y);
      if (std::abs(p[0] - want[0]) <= tolerance && std::abs(p[1] - want[1]) <= tolerance &&
          std::abs(p[2] - want[2]) <= tolerance) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return std::nullopt;
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace tervalo::program_e2e
