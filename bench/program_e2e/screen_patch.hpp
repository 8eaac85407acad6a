#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tervalo::bench {

// A few pixels of an X screen read back over a connection of their own (xcb_get_image on the root
// window), as the change number the animator's colours give them.
class ScreenPatch {
 public:
  // The square of side 2 * half + 1 around (x, y).
  ScreenPatch(const std::string& display, int x, int y, int half = 2);
  ~ScreenPatch();
  ScreenPatch(const ScreenPatch&) = delete;
  ScreenPatch& operator=(const ScreenPatch&) = delete;

  bool ok() const { return connection_ != nullptr; }
  // The change every pixel of the patch shows; none while they differ (a picture half drawn, or
  // anything else over it) or the screen cannot be read.
  std::optional<std::uint32_t> change();

 private:
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  int x_, y_, side_;
};

}  // namespace tervalo::bench
