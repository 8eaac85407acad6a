/*
 * Looks up a viewer's session by number under the lock and returns a shared pointer, which keeps
 * the session alive even if its entry is removed afterwards.
 */
#include "tervalo/app/find_viewer.hpp"

#include <fmt/format.h>

namespace tervalo::app {

std::expected<std::shared_ptr<core::ViewerSession>, std::string> find_viewer(AppState& state, std::uint32_t n) {
  auto viewers = state.viewers.lock();
  auto it = viewers->find(n);
  if (it == viewers->end()) return std::unexpected(std::string(SESSION_GONE));
  return it->second.session;
}

std::string viewer_window_label(std::uint32_t n) { return fmt::format("viewer-{}", n); }

}  // namespace tervalo::app
