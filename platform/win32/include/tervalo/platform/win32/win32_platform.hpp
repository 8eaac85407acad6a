#pragma once

#include <memory>

#include "tervalo/platform/clipboard.hpp"
#include "tervalo/platform/input_sink.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/platform/screen.hpp"

namespace tervalo::platform::win32 {

inline constexpr const char* kSetCursorPosFailedText = "SetCursorPos ha fallado (¿escritorio seguro o UAC?)";
inline constexpr const char* kSendInputFailedText = "SendInput ha fallado (¿escritorio seguro o UAC?)";

// Displays from the monitor enumeration; captures by BitBlt and GetDIBits. Keeps no state.
std::unique_ptr<Screen> make_win_screen();
// Pointer by SetCursorPos, everything else by SendInput; making it never fails.
InputSinkFactory make_send_input_factory();
// CF_UNICODETEXT text both ways and the CF_HDROP file list. Keeps no state.
std::unique_ptr<ClipboardBackend> make_win_clipboard();

// Makes the process per-monitor DPI aware (v2) first, so every position and size is in pixels.
std::shared_ptr<Platform> make_win32_platform();

}  // namespace tervalo::platform::win32
