/*
 * Holds the fixed table that translates a DOM key code into the numbers each system uses for that
 * physical key, and looks rows up in it. Two small helpers build the rows at compile time, one for
 * keys that go out on Windows by scan code and one for those that go out by virtual key. Nothing
 * changes after compilation, so lookups need no lock and no setup.
 */
#include "tervalo/platform/key_table.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

namespace tervalo::platform {
namespace {

// For keys without a Mac code. Zero could not mean "none", because 0x00 is the Mac code of KeyA.
constexpr std::optional<std::uint16_t> kNoMac = std::nullopt;

// The virtual key stays 0 here and means nothing in this mode. The Linux code is a plain number,
// not an optional, so a row cannot be built without one.
constexpr KeyRow scan(std::string_view code, std::uint16_t scan_code, bool extended,
                      std::optional<std::uint16_t> mac, std::uint16_t linux_code) {
  return {code, KeyMapping{WindowsMode::ScanCode, 0, mac, linux_code, scan_code, extended}};
}

// For keys sent by virtual key; scan code and extended flag stay 0 and false and must not be read
// in this mode. Pause is one of them: a PC keyboard reports it as a longer sequence that does not
// fit a single scan code and a flag.
constexpr KeyRow virtual_key(std::string_view code, std::uint16_t vk, std::optional<std::uint16_t> mac,
                             std::uint16_t linux_code) {
  return {code, KeyMapping{WindowsMode::VirtualKey, vk, mac, linux_code, 0, false}};
}

// Short names that keep the table's columns aligned. E0 marks keys whose scan code carries the
// 0xE0 prefix, and that flag is all that separates some pairs: 0x1C is Enter without it and
// NumpadEnter with it, 0x4B is Numpad4 without it and ArrowLeft with it.
constexpr bool E0 = true;
constexpr bool NO = false;

// The columns of a scan row are DOM code, Windows scan code, extended flag, Mac code and Linux
// code; a virtual_key row has the virtual key in place of the scan code and flag. A code names a
// position on the keyboard, not a character: KeyQ types "a" on a French layout. The Linux column
// uses the kernel's own constants, so KEY_A is 30 and becomes X keycode 38. Keep each DOM code
// unique, since the lookup stops at the first match and a second row would go unseen.
constexpr std::array kRows = {
    scan("Backquote", 0x29, NO, 0x32, KEY_GRAVE),
    scan("Backslash", 0x2B, NO, 0x2A, KEY_BACKSLASH),
    scan("BracketLeft", 0x1A, NO, 0x21, KEY_LEFTBRACE),
    scan("BracketRight", 0x1B, NO, 0x1E, KEY_RIGHTBRACE),
    scan("Comma", 0x33, NO, 0x2B, KEY_COMMA),
    scan("Equal", 0x0D, NO, 0x18, KEY_EQUAL),
    scan("IntlBackslash", 0x56, NO, 0x0A, KEY_102ND),
    scan("IntlRo", 0x73, NO, 0x5E, KEY_RO),
    scan("IntlYen", 0x7D, NO, 0x5D, KEY_YEN),
    scan("Minus", 0x0C, NO, 0x1B, KEY_MINUS),
    scan("Period", 0x34, NO, 0x2F, KEY_DOT),
    scan("Quote", 0x28, NO, 0x27, KEY_APOSTROPHE),
    scan("Semicolon", 0x27, NO, 0x29, KEY_SEMICOLON),
    scan("Slash", 0x35, NO, 0x2C, KEY_SLASH),
    scan("Digit0", 0x0B, NO, 0x1D, KEY_0),
    scan("Digit1", 0x02, NO, 0x12, KEY_1),
    scan("Digit2", 0x03, NO, 0x13, KEY_2),
    scan("Digit3", 0x04, NO, 0x14, KEY_3),
    scan("Digit4", 0x05, NO, 0x15, KEY_4),
    scan("Digit5", 0x06, NO, 0x17, KEY_5),
    scan("Digit6", 0x07, NO, 0x16, KEY_6),
    scan("Digit7", 0x08, NO, 0x1A, KEY_7),
    scan("Digit8", 0x09, NO, 0x1C, KEY_8),
    scan("Digit9", 0x0A, NO, 0x19, KEY_9),
    scan("KeyA", 0x1E, NO, 0x00, KEY_A),
    scan("KeyB", 0x30, NO, 0x0B, KEY_B),
    scan("KeyC", 0x2E, NO, 0x08, KEY_C),
    scan("KeyD", 0x20, NO, 0x02, KEY_D),
    scan("KeyE", 0x12, NO, 0x0E, KEY_E),
    scan("KeyF", 0x21, NO, 0x03, KEY_F),
    scan("KeyG", 0x22, NO, 0x05, KEY_G),
    scan("KeyH", 0x23, NO, 0x04, KEY_H),
    scan("KeyI", 0x17, NO, 0x22, KEY_I),
    scan("KeyJ", 0x24, NO, 0x26, KEY_J),
    scan("KeyK", 0x25, NO, 0x28, KEY_K),
    scan("KeyL", 0x26, NO, 0x25, KEY_L),
    scan("KeyM", 0x32, NO, 0x2E, KEY_M),
    scan("KeyN", 0x31, NO, 0x2D, KEY_N),
    scan("KeyO", 0x18, NO, 0x1F, KEY_O),
    scan("KeyP", 0x19, NO, 0x23, KEY_P),
    scan("KeyQ", 0x10, NO, 0x0C, KEY_Q),
    scan("KeyR", 0x13, NO, 0x0F, KEY_R),
    scan("KeyS", 0x1F, NO, 0x01, KEY_S),
    scan("KeyT", 0x14, NO, 0x11, KEY_T),
    scan("KeyU", 0x16, NO, 0x20, KEY_U),
    scan("KeyV", 0x2F, NO, 0x09, KEY_V),
    scan("KeyW", 0x11, NO, 0x0D, KEY_W),
    scan("KeyX", 0x2D, NO, 0x07, KEY_X),
    scan("KeyY", 0x15, NO, 0x10, KEY_Y),
    scan("KeyZ", 0x2C, NO, 0x06, KEY_Z),
    scan("AltLeft", 0x38, NO, 0x3A, KEY_LEFTALT),
    scan("AltRight", 0x38, E0, 0x3D, KEY_RIGHTALT),
    scan("ControlLeft", 0x1D, NO, 0x3B, KEY_LEFTCTRL),
    scan("ControlRight", 0x1D, E0, 0x3E, KEY_RIGHTCTRL),
    scan("MetaLeft", 0x5B, E0, 0x37, KEY_LEFTMETA),
    scan("MetaRight", 0x5C, E0, 0x36, KEY_RIGHTMETA),
    scan("ShiftLeft", 0x2A, NO, 0x38, KEY_LEFTSHIFT),
    scan("ShiftRight", 0x36, NO, 0x3C, KEY_RIGHTSHIFT),
    scan("Backspace", 0x0E, NO, 0x33, KEY_BACKSPACE),
    scan("CapsLock", 0x3A, NO, 0x39, KEY_CAPSLOCK),
    scan("ContextMenu", 0x5D, E0, 0x6E, KEY_COMPOSE),
    scan("Enter", 0x1C, NO, 0x24, KEY_ENTER),
    scan("Space", 0x39, NO, 0x31, KEY_SPACE),
    scan("Tab", 0x0F, NO, 0x30, KEY_TAB),
    scan("Delete", 0x53, E0, 0x75, KEY_DELETE),
    scan("End", 0x4F, E0, 0x77, KEY_END),
    scan("Home", 0x47, E0, 0x73, KEY_HOME),
    scan("Insert", 0x52, E0, 0x72, KEY_INSERT),
    scan("PageDown", 0x51, E0, 0x79, KEY_PAGEDOWN),
    scan("PageUp", 0x49, E0, 0x74, KEY_PAGEUP),
    scan("ArrowDown", 0x50, E0, 0x7D, KEY_DOWN),
    scan("ArrowLeft", 0x4B, E0, 0x7B, KEY_LEFT),
    scan("ArrowRight", 0x4D, E0, 0x7C, KEY_RIGHT),
    scan("ArrowUp", 0x48, E0, 0x7E, KEY_UP),
    scan("NumLock", 0x45, NO, 0x47, KEY_NUMLOCK),
    scan("Numpad0", 0x52, NO, 0x52, KEY_KP0),
    scan("Numpad1", 0x4F, NO, 0x53, KEY_KP1),
    scan("Numpad2", 0x50, NO, 0x54, KEY_KP2),
    scan("Numpad3", 0x51, NO, 0x55, KEY_KP3),
    scan("Numpad4", 0x4B, NO, 0x56, KEY_KP4),
    scan("Numpad5", 0x4C, NO, 0x57, KEY_KP5),
    scan("Numpad6", 0x4D, NO, 0x58, KEY_KP6),
    scan("Numpad7", 0x47, NO, 0x59, KEY_KP7),
    scan("Numpad8", 0x48, NO, 0x5B, KEY_KP8),
    scan("Numpad9", 0x49, NO, 0x5C, KEY_KP9),
    scan("NumpadAdd", 0x4E, NO, 0x45, KEY_KPPLUS),
    scan("NumpadDecimal", 0x53, NO, 0x41, KEY_KPDOT),
    scan("NumpadDivide", 0x35, E0, 0x4B, KEY_KPSLASH),
    scan("NumpadEnter", 0x1C, E0, 0x4C, KEY_KPENTER),
    scan("NumpadEqual", 0x59, NO, 0x51, KEY_KPEQUAL),
    scan("NumpadMultiply", 0x37, NO, 0x43, KEY_KPASTERISK),
    scan("NumpadSubtract", 0x4A, NO, 0x4E, KEY_KPMINUS),
    scan("Escape", 0x01, NO, 0x35, KEY_ESC),
    scan("F1", 0x3B, NO, 0x7A, KEY_F1),
    scan("F2", 0x3C, NO, 0x78, KEY_F2),
    scan("F3", 0x3D, NO, 0x63, KEY_F3),
    scan("F4", 0x3E, NO, 0x76, KEY_F4),
    scan("F5", 0x3F, NO, 0x60, KEY_F5),
    scan("F6", 0x40, NO, 0x61, KEY_F6),
    scan("F7", 0x41, NO, 0x62, KEY_F7),
    scan("F8", 0x42, NO, 0x64, KEY_F8),
    scan("F9", 0x43, NO, 0x65, KEY_F9),
    scan("F10", 0x44, NO, 0x6D, KEY_F10),
    scan("F11", 0x57, NO, 0x67, KEY_F11),
    scan("F12", 0x58, NO, 0x6F, KEY_F12),
    scan("F13", 0x64, NO, 0x69, KEY_F13),
    scan("F14", 0x65, NO, 0x6B, KEY_F14),
    scan("F15", 0x66, NO, 0x71, KEY_F15),
    scan("F16", 0x67, NO, 0x6A, KEY_F16),
    scan("F17", 0x68, NO, 0x40, KEY_F17),
    scan("F18", 0x69, NO, 0x4F, KEY_F18),
    scan("F19", 0x6A, NO, 0x50, KEY_F19),
    scan("F20", 0x6B, NO, 0x5A, KEY_F20),
    scan("PrintScreen", 0x37, E0, kNoMac, KEY_SYSRQ),
    scan("ScrollLock", 0x46, NO, kNoMac, KEY_SCROLLLOCK),
    virtual_key("Pause", 0x13, kNoMac, KEY_PAUSE),
    virtual_key("AudioVolumeDown", 0xAE, 0x49, KEY_VOLUMEDOWN),
    virtual_key("AudioVolumeMute", 0xAD, 0x4A, KEY_MUTE),
    virtual_key("AudioVolumeUp", 0xAF, 0x48, KEY_VOLUMEUP),
};

// Stops the build when a row is added or lost without changing this number. It checks the count
// alone, so a repeated code or a wrong value still compiles.
static_assert(kRows.size() == 119);

}  // namespace

std::optional<KeyMapping> key_for_code(std::string_view code) {
  // A plain walk through the rows, which therefore need no particular order. "KeyA" finds its row;
  // "keya", "Key" and the empty text reach the end and give no mapping.
  auto it = std::find_if(kRows.begin(), kRows.end(), [&](const KeyRow& row) { return row.code == code; });
  if (it == kRows.end()) {
    return std::nullopt;
  }
  // The caller gets its own copy of the mapping and may keep or change it without touching the
  // table.
  return it->mapping;
}

// The span points at static storage, so it stays valid for the whole run of the program.
std::span<const KeyRow> key_table() { return kRows; }

}  // namespace tervalo::platform
