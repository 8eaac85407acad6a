#pragma once

// What a viewer window is told about its session.

#include <nlohmann/json.hpp>

#include "tervalo/app/app_state.hpp"

namespace tervalo::app {

// Keys in their fixed order. The caller holds the `viewers` lock (for `entry`) and then `settings`.
nlohmann::ordered_json viewer_info_json(const ViewerEntry& entry, const Settings& settings);

}  // namespace tervalo::app
