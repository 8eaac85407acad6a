#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervalo::program_start {

// A window directly below the root: with no window manager on Xvfb, every application window is one.
struct TopWindow {
  std::uint32_t id = 0;
  std::string title;  // _NET_WM_NAME, else WM_NAME
  bool viewable = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::vector<TopWindow> top_windows(const std::string& display);

// The viewable top windows of that title.
std::vector<TopWindow> visible_windows_titled(const std::string& display, const std::string& title);

// Asks the window to close the way a window manager does: a WM_DELETE_WINDOW client message.
bool request_close(const std::string& display, std::uint32_t window);

}  // namespace tervalo::program_start
