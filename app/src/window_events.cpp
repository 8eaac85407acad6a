#include "tervalo/app/window_events.hpp"

#include <memory>

#include "tervalo/app/ui_names.hpp"

namespace tervalo::app {

bool on_window_event(App& app, const std::string& label, WindowEventKind event) {
  expect_ui_thread(app.ui, "on_window_event");
  if (event == WindowEventKind::close_requested) {
    if (label != MAIN_WINDOW) return false;
    app.ui.hide_window(label);
    return true;
  }
  auto n = viewer_window_number(label);
  if (!n) return false;
  std::shared_ptr<core::ViewerSession> session;
  {
    auto viewers = app.state.viewers.lock();
    auto entry = viewers->find(*n);
    if (entry == viewers->end()) return false;
    session = std::move(entry->second.session);
    viewers->erase(entry);
  }
  if (session) session->close();
  return false;
}

void on_tray_menu(App& app, std::string_view item) {
  expect_ui_thread(app.ui, "on_tray_menu");
  if (item == "salir") app.ui.exit(0);
  if (item == "mostrar") app.ui.show_main_window(true);
}

}  // namespace tervalo::app
