#include "tervalo/platform/injection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tervalo/platform/key_table.hpp"

namespace tervalo::platform {
namespace {

using proto::MouseButtonKind;
namespace in = proto::input;

const char* button_name(MouseButtonKind b) {
  switch (b) {
    case MouseButtonKind::Left: return "Left";
    case MouseButtonKind::Right: return "Right";
    case MouseButtonKind::Middle: return "Middle";
    case MouseButtonKind::Back: return "Back";
    case MouseButtonKind::Forward: return "Forward";
  }
  return "?";
}

// Steps past the limit are dropped, not spread over further calls.
std::int32_t clamp_steps(std::int32_t n) { return std::clamp(n, -WHEEL_STEP_LIMIT, WHEEL_STEP_LIMIT); }

template <typename T>
void remove_all(std::vector<T>& list, const T& value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

template <typename T>
void note_press(std::vector<T>& list, const T& value, bool down) {
  // Removing first keeps a value in the list at most once, so a key that repeats while held still
  // needs a single release. It also puts the latest press last, the order release_all relies on.
  remove_all(list, value);
  if (down) {
    list.push_back(value);
  }
}

std::expected<void, std::string> send_key(InjectorState& state, const std::string& code, bool down) {
  // The lookup comes before the sink, so an unknown code neither creates the sink nor uses up a
  // creation attempt.
  auto mapping = key_for_code(code);
  if (!mapping) {
    return std::unexpected(fmt::format("{}: {}", kUnknownKeyText, code));
  }
  auto sink = ensure_input_library(state);
  if (!sink) {
    return std::unexpected(std::move(sink.error()));
  }
  return (*sink)->key(*mapping, down);
}

struct Applier {
  InjectorState& state;
  const proto::DisplayInfo& display;
  std::uint32_t frame_width;
  std::uint32_t frame_height;

  std::expected<void, std::string> operator()(const in::MouseMove& e) const {
    auto sink = ensure_input_library(state);
    if (!sink) {
      return std::unexpected(std::move(sink.error()));
    }
    auto p = map_pointer(display, frame_width, frame_height, e.x, e.y);
    return (*sink)->move_pointer(p.x, p.y);
  }

  std::expected<void, std::string> operator()(const in::MouseButton& e) const {
    auto sink = ensure_input_library(state);
    if (!sink) {
      return std::unexpected(std::move(sink.error()));
    }
    // Returning before the note matters both ways: a failed press is not recorded as held, and a
    // failed release stays recorded for release_all to try again.
    if (auto r = (*sink)->button(e.button, e.down); !r) {
      return r;
    }
    note_press(state.pressed_buttons, e.button, e.down);
    return {};
  }

  std::expected<void, std::string> operator()(const in::Wheel& e) const {
    auto sink = ensure_input_library(state);
    if (!sink) {
      return std::unexpected(std::move(sink.error()));
    }
    // An axis with zero steps makes no call. Vertical goes first, and if it fails the horizontal
    // part is not sent.
    if (e.dy != 0) {
      if (auto r = (*sink)->scroll(WheelAxis::Vertical, clamp_steps(e.dy)); !r) {
        return r;
      }
    }
    if (e.dx != 0) {
      return (*sink)->scroll(WheelAxis::Horizontal, clamp_steps(e.dx));
    }
    return {};
  }

  std::expected<void, std::string> operator()(const in::Key& e) const {
    if (auto r = send_key(state, e.code, e.down); !r) {
      return r;
    }
    note_press(state.pressed_keys, e.code, e.down);
    return {};
  }

  std::expected<void, std::string> operator()(const in::Text& e) const {
    // Empty text succeeds even when no sink can be made.
    if (e.text.empty()) {
      return {};
    }
    auto sink = ensure_input_library(state);
    if (!sink) {
      return std::unexpected(std::move(sink.error()));
    }
    return (*sink)->type_text(e.text);
  }

  std::expected<void, std::string> operator()(const in::ReleaseAll&) const {
    // Failures of single releases are swallowed in there, so this event reports success whatever
    // the sink answers.
    release_all(state);
    return {};
  }

  std::expected<void, std::string> operator()(const in::SecureAttention&) const {
    return std::unexpected(std::string(kSecureAttentionText));
  }
};

struct Describer {
  std::string operator()(const in::MouseMove& e) const { return fmt::format("MouseMove {{ x: {}, y: {} }}", e.x, e.y); }
  std::string operator()(const in::MouseButton& e) const {
    return fmt::format("MouseButton {{ button: {}, down: {} }}", button_name(e.button), e.down);
  }
  std::string operator()(const in::Wheel& e) const { return fmt::format("Wheel {{ dx: {}, dy: {} }}", e.dx, e.dy); }
  // Key and Text give only their kind, which keeps what was typed out of the log line built from
  // this description.
  std::string operator()(const in::Key&) const { return "Key"; }
  std::string operator()(const in::Text&) const { return "Text"; }
  std::string operator()(const in::ReleaseAll&) const { return "ReleaseAll"; }
  std::string operator()(const in::SecureAttention&) const { return "SecureAttention"; }
};

}  // namespace

DesktopPoint map_pointer(const proto::DisplayInfo& display, std::uint32_t frame_width, std::uint32_t frame_height,
                         std::int32_t x, std::int32_t y) {
  // A frame size of 0 means the display's own size, and the floor of 1 prevents a division by zero
  // when that is 0 too.
  const std::int64_t fw = std::max<std::int64_t>(frame_width != 0 ? frame_width : display.width, 1);
  const std::int64_t fh = std::max<std::int64_t>(frame_height != 0 ? frame_height : display.height, 1);
  const std::int64_t cx = std::clamp<std::int64_t>(x, 0, fw - 1);
  const std::int64_t cy = std::clamp<std::int64_t>(y, 0, fh - 1);
  // The product is taken in 64 bits before dividing, which rounds down and stays inside the
  // display. With a display 1920 wide at x = 1920 and a frame 960 wide, viewer x 480 gives 1920 +
  // 480 * 1920 / 960 = 2880; viewer x 5000 is first cut to 959 and gives 3838.
  return DesktopPoint{static_cast<std::int32_t>(display.x + cx * display.width / fw),
                      static_cast<std::int32_t>(display.y + cy * display.height / fh)};
}

std::expected<InputSink*, std::string> ensure_input_library(InjectorState& state) {
  // A lost sink is destroyed before a new one is made. The wait below still applies and runs from
  // the last creation attempt, not from the loss.
  if (state.input_library && state.input_library->lost()) {
    state.input_library.reset();
  }
  if (state.input_library) {
    return state.input_library.get();
  }
  const auto now = state.now();
  // The first attempt goes straight through. A clock that reads earlier than the last attempt
  // counts as too soon.
  if (state.last_attempt && (now < *state.last_attempt || now - *state.last_attempt < INPUT_LIBRARY_RETRY)) {
    return std::unexpected(std::string(kInputNotReadyText));
  }
  // Set before the factory runs, so a failed creation also starts the wait and the next events do
  // not retry at once.
  state.last_attempt = now;
  if (!state.make_input_library) {
    return std::unexpected(std::string(kInputNotReadyText));
  }
  auto made = state.make_input_library();
  if (!made) {
    return std::unexpected(std::move(made.error()));
  }
  state.input_library = std::move(*made);
  return state.input_library.get();
}

std::expected<void, std::string> apply_event(InjectorState& state, const proto::DisplayInfo& display,
                                             std::uint32_t frame_width, std::uint32_t frame_height,
                                             const proto::InputEvent& event) {
  return std::visit(Applier{state, display, frame_width, frame_height}, event);
}

void release_all(InjectorState& state) {
  auto keys = std::exchange(state.pressed_keys, {});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    (void)send_key(state, *it, false);
  }
  auto buttons = std::exchange(state.pressed_buttons, {});
  proto::DisplayInfo placeholder;
  placeholder.width = 1;
  placeholder.height = 1;
  for (auto button : buttons) {
    (void)apply_event(state, placeholder, 1, 1, in::MouseButton{button, false});
  }
  state.pressed_buttons.clear();
  if (state.input_library && !state.input_library->lost()) {
    state.input_library->clear_text_keys();
  }
}

std::string describe_event(const proto::InputEvent& event) { return std::visit(Describer{}, event); }

std::string loggable_error(const proto::InputEvent& event, const std::string& error) {
  // send_key appends the key code to this text; only the fixed part is passed on.
  if (std::holds_alternative<proto::input::Key>(event) && error.starts_with(kUnknownKeyText)) {
    return kUnknownKeyText;
  }
  return error;
}

}  // namespace tervalo::platform
