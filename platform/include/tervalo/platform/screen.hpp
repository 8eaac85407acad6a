#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tervalo/platform/rgba_frame.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::platform {

inline constexpr const char* kNoDisplayText = "no se ha encontrado ninguna pantalla";

// The display backend. An index at or past the number of displays captures the first display.
// Every call is blocking and comes from the blocking pool (never a runtime worker) with the
// platform's screen lock held, so calls never overlap; any thread may be the caller.
class Screen {
 public:
  virtual ~Screen() = default;

  // The displays as they are now. On failure nothing is changed and the text says why.
  virtual std::expected<std::vector<proto::DisplayInfo>, std::string> list_displays() = 0;

  // Captures into `out`, reusing its buffer; `out` is left unspecified on failure (the caller
  // keeps no pixels of a failed capture), and the next call may succeed (a display server back).
  virtual std::expected<void, std::string> capture_display_into(std::uint8_t index, RgbaFrame& out) = 0;

  std::expected<RgbaFrame, std::string> capture_display(std::uint8_t index) {
    RgbaFrame frame;
    if (auto r = capture_display_into(index, frame); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return frame;
  }
};

}  // namespace tervalo::platform
