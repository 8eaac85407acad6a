#include "connect_progress.hpp"

#include "tervalo/app/ui_names.hpp"

namespace tervalo::app {

std::optional<core::ViewerEvent> show_connect_progress(App& app, core::ViewerEvent event) {
  if (auto* waiting = std::get_if<core::viewer_event::Waiting>(&event)) {
    app.ui.emit(MAIN_WINDOW, event::CONNECT_WAITING, {{"sas", waiting->sas}});
    return std::nullopt;
  }
  return event;
}

}  // namespace tervalo::app
