#include "snapshot_result.hpp"

#include <fmt/format.h>

#include "state_snapshot.hpp"

namespace tervalo::app {

CommandResult snapshot_after_write(AppState& state, const std::expected<void, std::string>& written) {
  if (!written) return std::unexpected(fmt::format("no se pudieron guardar los ajustes: {}", written.error()));
  return write_state_snapshot(state_snapshot(state));
}

}  // namespace tervalo::app
