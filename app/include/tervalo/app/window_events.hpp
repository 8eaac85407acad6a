#pragma once

#include <string>
#include <string_view>

#include "tervalo/app/app.hpp"

namespace tervalo::app {

enum class WindowEventKind { close_requested, destroyed };

// UI thread. Closing the main window only hides it (returns true: the close is prevented); a
// destroyed viewer window ends its session.
bool on_window_event(App& app, const std::string& label, WindowEventKind event);

// UI thread: the tray menu. "salir" ends the program at once, sessions or not.
void on_tray_menu(App& app, std::string_view item);

}  // namespace tervalo::app
