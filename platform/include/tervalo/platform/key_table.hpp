#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tervalo::platform {

// How a key goes out on Windows: by scan code, or by virtual key.
enum class WindowsMode : std::uint8_t { ScanCode, VirtualKey };

// One physical key. Only `linux_code` is used on Linux (X keycode = linux_code + 8); the other
// columns travel with the row so one table serves every backend.
struct KeyMapping {
  WindowsMode windows_mode = WindowsMode::ScanCode;
  std::uint16_t virtual_key = 0;
  std::optional<std::uint16_t> mac_code;
  std::optional<std::uint16_t> linux_code;
  std::uint16_t scan_code = 0;
  bool extended = false;
};

struct KeyRow {
  std::string_view code;  // DOM KeyboardEvent.code
  KeyMapping mapping;
};

// Exact, case-sensitive match on the whole code.
std::optional<KeyMapping> key_for_code(std::string_view code);

std::span<const KeyRow> key_table();

}  // namespace tervalo::platform
