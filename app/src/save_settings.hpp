#pragma once

#include <optional>
#include <string>

#include "tervalo/app/command.hpp"
#include "tervalo/core/host_config.hpp"

namespace tervalo::app {

// What the main page's settings form sends.
struct SettingsInput {
  std::string server;
  std::string access_key;
  core::Allowances allow;
  std::optional<std::string> download_dir;
  bool autostart = false;
};

// Field by field in the form's order; the first bad field is the error.
std::expected<SettingsInput, std::string> decode_settings_input(const CommandCall& call);

// Stores the settings, hands them to the host side and sets start at logon. The snapshot, or the
// error of a refused server text or of a failed write (the change then stays in memory).
CommandResult save_settings(App& app, SettingsInput input);

}  // namespace tervalo::app
