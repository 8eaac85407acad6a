#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "tervalo/platform/win32/monitor_list.hpp"

namespace tervalo::platform::win32 {

// The monitors in the system's order; fails with "no se ha encontrado ninguna pantalla" when none.
std::expected<std::vector<HMONITOR>, std::string> enumerate_monitors();

// Everything list_displays reports about one monitor, each query on its own.
MonitorFacts monitor_facts(HMONITOR monitor);

// Position and size of the monitor's current display mode, in pixels.
std::expected<DisplayMode, std::string> current_mode(HMONITOR monitor);

}  // namespace tervalo::platform::win32
