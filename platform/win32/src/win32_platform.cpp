/*
 * Assembles the Windows platform from the screen, input and clipboard parts.
 */
#include <windows.h>

#include "tervalo/platform/injection_thread.hpp"
#include "tervalo/platform/win32/win32_platform.hpp"

namespace tervalo::platform {

std::string os_name() { return "Windows"; }

std::shared_ptr<Platform> make_platform() { return win32::make_win32_platform(); }

namespace win32 {

std::shared_ptr<Platform> make_win32_platform() {
  // Has to come before any monitor query or pointer call; otherwise Windows may hand out scaled
  // coordinates that do not match the captured pixels.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);  // older systems refuse; go on
  auto injector = std::make_shared<ThreadInjector>(spawn_injection_thread(make_send_input_factory()));
  return std::make_shared<Platform>(os_name(), make_win_screen(), std::move(injector), make_win_clipboard());
}

}  // namespace win32
}  // namespace tervalo::platform
