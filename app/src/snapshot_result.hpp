#pragma once

#include <expected>
#include <string>

#include "tervalo/app/app_state.hpp"
#include "tervalo/app/command.hpp"

namespace tervalo::app {

// The result of a command that changed the settings: the state snapshot, or the error of the
// write that did not keep the change.
CommandResult snapshot_after_write(AppState& state, const std::expected<void, std::string>& written);

}  // namespace tervalo::app
