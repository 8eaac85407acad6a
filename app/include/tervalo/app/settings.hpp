#pragma once

// What the program keeps between runs apart from the device identity, and settings.json.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervalo/app/build_info.hpp"
#include "tervalo/core/host_config.hpp"

namespace tervalo::app {

inline constexpr std::size_t MAX_RECENT = 8;
inline constexpr std::string_view DEFAULT_QUALITY = "equilibrada";

// The allowances under their keys, in the order of settings.json, the snapshot and the settings form.
struct AllowanceKey {
  std::string_view key;
  bool core::Allowances::*member;
};
inline constexpr AllowanceKey ALLOWANCES[] = {
    {"allow_approval", &core::Allowances::approval},
    {"allow_input", &core::Allowances::input},
    {"allow_clipboard", &core::Allowances::clipboard},
    {"allow_files", &core::Allowances::files},
};

// One recent target.
struct Recent {
  std::uint64_t id = 0;
  std::string name;
  std::int64_t last = 0;  // Unix seconds of the last successful connection

  bool operator==(const Recent&) const = default;
};

// The fields in the order of the file's keys. A default-constructed value holds the defaults.
struct Settings {
  std::string server{default_server()};
  std::string access_key{default_access_key()};
  std::optional<std::string> permanent_secret;  // the verifier, never the password
  core::Allowances allow{.approval = true, .input = true, .clipboard = true, .files = true};
  std::optional<std::filesystem::path> download_dir;
  bool autostart = false;
  std::string quality{DEFAULT_QUALITY};
  std::vector<Recent> recent;  // newest first

  bool operator==(const Settings&) const = default;
};

// The settings a file's text holds; any fault in it gives the defaults as a whole.
Settings parse_settings(std::string_view text);
// Never fails: a missing, unreadable or invalid file gives the defaults.
Settings read_settings(const std::filesystem::path& path);

// The written form of settings.json. Fails on text that is not UTF-8 (a download folder whose
// name is not).
std::expected<std::string, std::string> settings_text(const Settings& settings);

// Puts the target at the front of `recent`, replacing an entry of the same id, and keeps at most
// MAX_RECENT entries.
void remember_recent(Settings& settings, std::uint64_t id, std::string name, std::int64_t last);

// Where received files go: the custom folder (as given) or the user's Downloads folder, joined
// with the product name. Not created here.
std::filesystem::path effective_download_dir(const Settings& settings);

}  // namespace tervalo::app
