#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tervalo/app/app_state.hpp"

namespace tervalo::app {

inline constexpr std::string_view SESSION_GONE = "La sesión ya no existe";

// The session of viewer window n, taken under the `viewers` lock and released before returning.
std::expected<std::shared_ptr<core::ViewerSession>, std::string> find_viewer(AppState& state, std::uint32_t n);

// The label of viewer window n: "viewer-<n>".
std::string viewer_window_label(std::uint32_t n);

}  // namespace tervalo::app
