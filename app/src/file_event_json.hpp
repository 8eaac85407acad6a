#pragma once

// A transfer's report as the pages read it, for the viewer window's channel and the main window.

#include <nlohmann/json.hpp>

#include "tervalo/core/file_event.hpp"

namespace tervalo::app {

// {"kind": "started" | "progress" | "completed" | "failed", "id", ...}, keys in their fixed order.
// A completed send has "path": null.
nlohmann::ordered_json file_event_json(const core::FileEvent& event);

}  // namespace tervalo::app
