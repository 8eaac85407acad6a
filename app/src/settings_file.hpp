#pragma once

// Writing settings.json. Writes of the whole process are serialised; each goes through a
// temporary file of its own (created 0600) and one rename, so the file always holds one complete
// written form and the settings never show to other users.

#include <expected>
#include <filesystem>
#include <string>

#include "tervalo/app/settings.hpp"

namespace tervalo::app {

struct AppState;

// Writes `settings` to `path`, making its folder (0700) when missing. Error: a Spanish text; the
// file then keeps its previous content.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& path, const Settings& settings);

// Stores the state's current settings in its settings path. A failure is logged (WARN) and
// returned, so that a command can tell the user that the change was not kept.
std::expected<void, std::string> persist_settings(AppState& state);

}  // namespace tervalo::app
