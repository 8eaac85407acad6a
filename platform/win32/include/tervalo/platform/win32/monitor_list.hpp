#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tervalo/proto/records.hpp"

namespace tervalo::platform::win32 {

struct DisplayMode {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the system tells about one monitor; a value is absent when its query failed.
struct MonitorFacts {
  std::optional<std::string> friendly_name;  // from the display configuration
  std::optional<std::string> device_name;    // GDI device, e.g. \\.\DISPLAY1
  std::optional<bool> primary;               // from GetMonitorInfoW's flags
  std::optional<std::uint32_t> dpi;          // effective DPI
  std::expected<DisplayMode, std::string> mode = std::unexpected(std::string());
};

// Names, geometry, scale, indices and the primary rule over the monitors in the system's order. A
// monitor without its display mode fails the whole list with that query's error.
std::expected<std::vector<proto::DisplayInfo>, std::string> build_display_list(std::span<const MonitorFacts> monitors);

}  // namespace tervalo::platform::win32
