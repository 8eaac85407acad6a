#pragma once

#include <optional>

#include "tervalo/app/app.hpp"
#include "tervalo/core/viewer_event.hpp"

namespace tervalo::app {

// An event of the session's queue taken while the attempt connects: the approval code goes to the
// main window; any other event is the running session's first, handed back for its window.
std::optional<core::ViewerEvent> show_connect_progress(App& app, core::ViewerEvent event);

}  // namespace tervalo::app
