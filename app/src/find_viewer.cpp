#include "find_viewer.hpp"

namespace tervalo::app {

std::expected<FoundViewer, std::string> find_viewer(AppState& state, std::uint32_t n) {
  auto viewers = state.viewers.lock();
  auto it = viewers->find(n);
  if (it == viewers->end()) return std::unexpected(std::string(SESSION_GONE));
  return FoundViewer{n, it->second.session, it->second.last_clipboard};
}

}  // namespace tervalo::app
