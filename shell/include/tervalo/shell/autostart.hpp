#pragma once

// Start at logon through an XDG autostart entry for the current user.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tervalo::shell {

struct Autostart {
  std::string app_id;        // the entry is <config home>/autostart/<app_id>.desktop
  std::string display_name;
  std::filesystem::path program;   // absolute
  std::vector<std::string> arguments;  // such as {"--minimizado"}
};

std::expected<void, std::string> enable_autostart(const Autostart& autostart);
// Removing an entry that is not there is no error.
std::expected<void, std::string> disable_autostart(const Autostart& autostart);
// True when the entry exists and the session would start it (not Hidden, not switched off).
bool is_autostart_enabled(const Autostart& autostart);

}  // namespace tervalo::shell
