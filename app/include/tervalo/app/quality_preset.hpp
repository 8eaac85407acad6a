#pragma once

#include <cstdint>
#include <string_view>

namespace tervalo::app {

// What a quality setting asks of the host.
struct QualityPreset {
  std::uint8_t fps = 0;
  std::uint8_t jpeg_quality = 0;

  bool operator==(const QualityPreset&) const = default;
};

// "calidad" and "velocidad" by their exact names; any other text is the balanced preset.
constexpr QualityPreset quality_preset(std::string_view setting) {
  if (setting == "calidad") return {24, 85};
  if (setting == "velocidad") return {15, 50};
  return {20, 70};
}

}  // namespace tervalo::app
