#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tervalo/platform/input_sink.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::platform {

inline constexpr std::chrono::seconds INPUT_LIBRARY_RETRY{3};
inline constexpr std::int32_t WHEEL_STEP_LIMIT = 20;

inline constexpr const char* kInputNotReadyText = "control de entrada no disponible todavía";
inline constexpr const char* kUnknownKeyText = "tecla desconocida";
inline constexpr const char* kSecureAttentionText = "Ctrl+Alt+Supr requiere el servicio de TERVALO Remote";

// What the injection thread alone knows: what it holds down, and its input facility.
struct InjectorState {
  using Clock = std::chrono::steady_clock;

  std::vector<std::string> pressed_keys;                   // press order, each code once
  std::vector<proto::MouseButtonKind> pressed_buttons;     // press order, each button once
  std::unique_ptr<InputSink> input_library;                // created on first need
  std::optional<Clock::time_point> last_attempt;

  InputSinkFactory make_input_library;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct DesktopPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

// Maps a position in the viewer's frame onto the display; a zero frame size means the display's own.
DesktopPoint map_pointer(const proto::DisplayInfo& display, std::uint32_t frame_width, std::uint32_t frame_height,
                         std::int32_t x, std::int32_t y);

std::expected<InputSink*, std::string> ensure_input_library(InjectorState& state);

std::expected<void, std::string> apply_event(InjectorState& state, const proto::DisplayInfo& display,
                                             std::uint32_t frame_width, std::uint32_t frame_height,
                                             const proto::InputEvent& event);

// Releases every key (last pressed first) and then every button (first pressed first), then lets the
// facility undo what typing text set up; failures are ignored and both lists end empty.
void release_all(InjectorState& state);

// The event as log lines show it; Key and Text show their variant name alone.
std::string describe_event(const proto::InputEvent& event);

// An injection error for log lines: the unknown-key error without the key it names.
std::string loggable_error(const proto::InputEvent& event, const std::string& error);

}  // namespace tervalo::platform
