#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tervalo/app/app_state.hpp"

namespace tervalo::app {

inline constexpr std::string_view SESSION_GONE = "La sesión ya no existe";

// What a viewer command works with: window n's session and the last clipboard text it exchanged.
struct FoundViewer {
  std::uint32_t n = 0;
  std::shared_ptr<core::ViewerSession> session;
  std::shared_ptr<SharedClipboardText> last_clipboard;
};

// Viewer window n's entry, taken under the `viewers` lock and released before returning.
std::expected<FoundViewer, std::string> find_viewer(AppState& state, std::uint32_t n);

}  // namespace tervalo::app
