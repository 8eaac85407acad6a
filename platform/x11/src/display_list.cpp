/*
 * Turns raw monitor facts into the display list and derives its inputs, the scale and the EDID
 * name, without touching the server. The entries keep the order given, and the primary rule runs
 * last because it needs the whole list.
 */
#include "tervalo/platform/x11/display_list.hpp"

#include <algorithm>
#include <cmath>

#include "display_rules.hpp"

namespace tervalo::platform::x11 {

std::vector<proto::DisplayInfo> build_display_list(std::span<const MonitorFacts> monitors, float scale) {
  std::vector<proto::DisplayInfo> list;
  const std::size_t count = std::min(monitors.size(), kMaxDisplays);
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& m = monitors[i];
    proto::DisplayInfo d;
    d.index = static_cast<std::uint8_t>(i);
    // The first name present wins, even if it is blank.
    const auto& name = m.edid_name ? m.edid_name : m.monitor_name ? m.monitor_name : m.output_name;
    d.name = display_name(name, i);
    d.x = m.x;
    d.y = m.y;
    d.width = m.width;
    d.height = m.height;
    d.scale = scale;
    d.primary = m.primary;
    list.push_back(std::move(d));
  }
  ensure_primary(list);
  return list;
}

float scale_for_screen(std::uint32_t width_px, std::uint32_t width_mm) {
  if (width_mm == 0 || width_px == 0) {
    return 1.0F;
  }
  // For example, 2560 px over 597 mm is 108.9 DPI, rounded to 109, a scale of about 1.135.
  const double dpi = std::round(static_cast<double>(width_px) * 25.4 / width_mm);
  return static_cast<float>(dpi / 96.0);
}

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
  static constexpr std::uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128 || !std::equal(std::begin(kHeader), std::end(kHeader), edid.begin())) {
    return std::nullopt;
  }
  for (std::size_t at : {54U, 72U, 90U, 108U}) {
    auto d = edid.subspan(at, 18);
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) {
      continue;
    }
    std::string name;
    // The text fills at most 13 bytes and ends early at a line feed.
    for (std::size_t k = 5; k < 18 && d[k] != 0x0A; ++k) {
      name.push_back(d[k] < 0x80 ? static_cast<char>(d[k]) : '?');
    }
    return name;
  }
  return std::nullopt;
}

}  // namespace tervalo::platform::x11
