// Google Benchmark has no Windows build among Debian's packages, so this one times its own loops.
#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "tervalo/platform/win32/win32_platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Median milliseconds of one call over `rounds` calls, after a few warm-up calls.
double median_ms(int rounds, const std::function<bool()>& once) {
  // Results of the warm-up calls are ignored; a lasting failure shows up in the timed rounds.
  for (int i = 0; i < 3; ++i) {
    once();
  }
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!once()) {
      // A negative value marks failure, which no measured time can be; main turns it into the exit
      // code.
      return -1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // For an even count this is the upper of the two middle values: with 50 rounds, the 26th
  // smallest. At least one round is needed, which main ensures.
  return ms[ms.size() / 2];
}

// The same copy as WinScreen's, with nothing around it: one DC, bitmap and buffer for every round.
bool bare_copy(HDC screen, HDC memory, HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the previous one
  // goes back first.
  SelectObject(memory, previous);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down; a positive one would give them bottom up.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // GetDIBits returns the number of rows copied, so a partial copy counts as a failure. The buffer
  // must hold width * height * 4 bytes.
  return copied && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) == height;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  // Set before any screen call, so that sizes are physical pixels and not scaled ones.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto screen = tervalo::platform::win32::make_win_screen();
  auto displays = screen->list_displays();
  if (!displays) {
    fmt::print(stderr, "{}\n", displays.error());
    return 1;
  }
  const auto& d = displays->front();
  fmt::print("display 0: {} x {} at {}, {}\n", d.width, d.height, d.x, d.y);
  if (d.width != 1920 || d.height != 1080) {
    fmt::print("(not 1080p: the figures are for this size)\n");
  }

  tervalo::platform::RgbaFrame frame;
  // The frame lives outside the lambda, so each round captures into the same object.
  const double win_screen = median_ms(rounds, [&] { return screen->capture_display_into(0, frame).has_value(); });

  const int width = static_cast<int>(d.width);
  const int height = static_cast<int>(d.height);
  HDC desktop = GetDC(GetDesktopWindow());
  HDC memory = CreateCompatibleDC(desktop);
  HBITMAP bitmap = CreateCompatibleBitmap(desktop, width, height);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  const double bare = median_ms(rounds, [&] { return bare_copy(desktop, memory, bitmap, width, height, pixels); });
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(GetDesktopWindow(), desktop);

  fmt::print("WinScreen capture      {:8.2f} ms (median of {})\n", win_screen, rounds);
  fmt::print("bare BitBlt+GetDIBits  {:8.2f} ms\n", bare);
  // A failed bare copy is -1 and prints a ratio of 0 here.
  fmt::print("ratio                  {:8.2f}\n", bare > 0 ? win_screen / bare : 0.0);
  return win_screen < 0 || bare < 0 ? 1 : 0;
}
