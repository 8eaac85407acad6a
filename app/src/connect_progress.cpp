#include "tervalo/app/connect_progress.hpp"

namespace tervalo::app {

std::optional<core::ViewerEvent> show_connect_progress(App& app, core::ViewerEvent event) {
  if (auto* waiting = std::get_if<core::viewer_event::Waiting>(&event)) {
    app.ui.emit("main", "connect-waiting", {{"sas", waiting->sas}});
    return std::nullopt;
  }
  return event;
}

}  // namespace tervalo::app
