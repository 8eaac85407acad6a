/*
 * Describes mouse, keyboard and text input as values, one struct per kind of event, joined in a
 * variant so that a decoder or JSON reader can return whichever kind arrived. Equality first
 * compares the kind, then the fields.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tervalo::proto {

enum class MouseButtonKind : std::uint8_t { Left, Right, Middle, Back, Forward };

namespace input {

struct MouseMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MouseMove&) const = default;
};
struct MouseButton {
  MouseButtonKind button = MouseButtonKind::Left;
  bool down = false;
  bool operator==(const MouseButton&) const = default;
};
struct Wheel {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const Wheel&) const = default;
};
// `code` is the DOM KeyboardEvent.code of a physical key, e.g. "KeyA".
struct Key {
  std::string code;
  bool down = false;
  bool operator==(const Key&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
// Has no fields, so the variant index is its whole content; it and SecureAttention differ by that
// index alone.
struct ReleaseAll {
  bool operator==(const ReleaseAll&) const = default;
};
struct SecureAttention {
  bool operator==(const SecureAttention&) const = default;
};

}  // namespace input

// The variant index is the wire tag.
using InputEvent = std::variant<input::MouseMove, input::MouseButton, input::Wheel, input::Key, input::Text,
                                input::ReleaseAll, input::SecureAttention>;

}  // namespace tervalo::proto
