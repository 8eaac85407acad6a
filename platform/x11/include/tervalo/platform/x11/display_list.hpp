#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tervalo/proto/records.hpp"

namespace tervalo::platform::x11 {

// What the server tells about one monitor; a name is absent when its query failed.
struct MonitorFacts {
  std::optional<std::string> edid_name;     // from the first output's EDID
  std::optional<std::string> monitor_name;  // the RandR monitor's own name
  std::optional<std::string> output_name;   // the first output's name
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// Names, indices and the primary rule over the monitors in the server's order.
std::vector<proto::DisplayInfo> build_display_list(std::span<const MonitorFacts> monitors, float scale);

// Scale from the screen's DPI (rounded to a whole DPI) over 96; 1.0 without a physical size.
float scale_for_screen(std::uint32_t width_px, std::uint32_t width_mm);

// The monitor name descriptor of an EDID block, if it carries one.
std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

}  // namespace tervalo::platform::x11
