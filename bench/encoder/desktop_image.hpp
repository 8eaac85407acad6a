#pragma once

#include <cstdint>

#include "tervalo/platform/rgba_frame.hpp"

namespace tervalo::bench {

// A desktop-like screen: gradient wallpaper, windows with title bars and lines of text-like
// glyphs, a photo-like noisy area and a task bar. Deterministic.
platform::RgbaFrame make_desktop(std::uint32_t width, std::uint32_t height);

// The same screen with `share` of its 64x64 squares (chosen at random, fixed seed) changed the
// way typing or scrolling changes them.
platform::RgbaFrame change_squares(const platform::RgbaFrame& screen, double share);

}  // namespace tervalo::bench
