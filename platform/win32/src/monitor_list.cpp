/*
 * Turns the raw facts gathered about each monitor into the display list, filling gaps with
 * defaults. Only a missing display mode is an error.
 */
#include "tervalo/platform/win32/monitor_list.hpp"

#include <algorithm>

#include "display_rules.hpp"
#include "tervalo/platform/screen.hpp"

namespace tervalo::platform::win32 {

std::expected<std::vector<proto::DisplayInfo>, std::string> build_display_list(std::span<const MonitorFacts> monitors) {
  if (monitors.empty()) {
    return std::unexpected(std::string(kNoDisplayText));
  }
  std::vector<proto::DisplayInfo> list;
  // Monitors beyond kMaxDisplays are dropped before they are looked at, so a missing mode there
  // fails nothing.
  const std::size_t count = std::min(monitors.size(), kMaxDisplays);
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& m = monitors[i];
    if (!m.mode) {
      return std::unexpected(m.mode.error());
    }
    proto::DisplayInfo d;
    d.index = static_cast<std::uint8_t>(i);
    d.name = display_name(m.friendly_name ? m.friendly_name : m.device_name, i);
    d.x = m.mode->x;
    d.y = m.mode->y;
    d.width = m.mode->width;
    d.height = m.mode->height;
    // 96 DPI is scale 1, so 144 DPI gives 1.5; an unknown DPI counts as 1.
    d.scale = m.dpi ? static_cast<float>(*m.dpi) / 96.0F : 1.0F;
    // When the flag could not be read, the first monitor is presumed primary.
    d.primary = m.primary.value_or(i == 0);
    list.push_back(std::move(d));
  }
  ensure_primary(list);
  return list;
}

}  // namespace tervalo::platform::win32
