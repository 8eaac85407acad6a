/*
 * Lists the displays and captures one of them with GDI. Both operations enumerate the monitors
 * afresh, so an index means a place in the system's current order and may name another monitor
 * after the setup changes. A capture looks up the monitor's rectangle, copies it from the desktop
 * into a bitmap, and reads that bitmap into the caller's frame. The GDI handles sit in
 * unique_ptrs, so every early return frees them.
 */
#include <windows.h>

#include <memory>

#include "monitors.hpp"
#include "tervalo/platform/win32/win32_platform.hpp"
#include "win_text.hpp"

namespace tervalo::platform::win32 {
namespace {

// A DC from GetDC must be given back with the window it came from, so the deleter carries that
// window.
struct ReleaseWindowDc {
  HWND window;
  void operator()(HDC dc) const { ReleaseDC(window, dc); }
};
struct DeleteDc {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
struct DeleteBitmap {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};

// Copies the desktop's rectangle into `out` as top-down 32-bit pixels, B, G, R, X.
std::expected<void, std::string> copy_desktop(const DisplayMode& mode, RgbaFrame& out) {
  const HWND desktop = GetDesktopWindow();
  std::unique_ptr<std::remove_pointer_t<HDC>, ReleaseWindowDc> screen(GetDC(desktop), ReleaseWindowDc{desktop});
  if (!screen) {
    return std::unexpected(last_error_text("GetDC"));
  }
  // Declared after the screen DC and before the bitmap: destruction runs backwards, so the bitmap
  // goes first and the screen DC last.
  std::unique_ptr<std::remove_pointer_t<HDC>, DeleteDc> memory(CreateCompatibleDC(screen.get()));
  if (!memory) {
    return std::unexpected(last_error_text("CreateCompatibleDC"));
  }
  const int width = static_cast<int>(mode.width);
  const int height = static_cast<int>(mode.height);
  // Made from the screen DC because a fresh memory DC holds a monochrome bitmap, and one
  // compatible with that would have no colour.
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteBitmap> bitmap(
      CreateCompatibleBitmap(screen.get(), width, height));
  if (!bitmap) {
    return std::unexpected(last_error_text("CreateCompatibleBitmap"));
  }
  const HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
  // The source corner is the monitor's place on the desktop, which may be negative; the target
  // always starts at 0, 0.
  const bool copied = BitBlt(memory.get(), 0, 0, width, height, screen.get(), mode.x, mode.y, SRCCOPY);
  // The error text is taken before SelectObject can change the last error.
  const auto copy_error = copied ? std::string() : last_error_text("BitBlt");
  SelectObject(memory.get(), previous);  // GetDIBits wants the bitmap out of every DC
  if (!copied) {
    return std::unexpected(copy_error);
  }

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel leave no row padding: 1920 x 1080 takes 8,294,400 bytes. The cast comes
  // first so that the product is computed in size_t.
  out.data.resize(static_cast<std::size_t>(mode.width) * mode.height * 4);
  // Returns the number of rows copied; anything short of the full height is a failure.
  if (GetDIBits(memory.get(), bitmap.get(), 0, mode.height, out.data.data(), &info, DIB_RGB_COLORS) != height) {
    return std::unexpected(last_error_text("GetDIBits"));
  }
  // Size and layout are set only on success, so the frame must not be used after an error.
  out.width = mode.width;
  out.height = mode.height;
  out.layout = PixelLayout::Bgrx;  // as GetDIBits writes it; the encoder reads it as it is
  return {};
}

class WinScreen final : public Screen {
 public:
  std::expected<std::vector<proto::DisplayInfo>, std::string> list_displays() override {
    auto monitors = enumerate_monitors();
    if (!monitors) {
      return std::unexpected(std::move(monitors.error()));
    }
    std::vector<MonitorFacts> facts;
    facts.reserve(monitors->size());
    for (HMONITOR m : *monitors) {
      facts.push_back(monitor_facts(m));
    }
    return build_display_list(facts);
  }

  std::expected<void, std::string> capture_display_into(std::uint8_t index, RgbaFrame& out) override {
    auto monitors = enumerate_monitors();
    if (!monitors) {
      return std::unexpected(std::move(monitors.error()));
    }
    // An index past the end falls back to the first monitor instead of failing.
    const HMONITOR monitor = index < monitors->size() ? (*monitors)[index] : monitors->front();
    auto mode = current_mode(monitor);
    if (!mode) {
      return std::unexpected(std::move(mode.error()));
    }
    return copy_desktop(*mode, out);
  }
};

}  // namespace

std::unique_ptr<Screen> make_win_screen() { return std::make_unique<WinScreen>(); }

}  // namespace tervalo::platform::win32
