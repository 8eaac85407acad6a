#pragma once

// settings.json's fields, each declared once with its key and how it is read and written: the
// file and the settings the main page sees both come from here.

#include <nlohmann/json.hpp>

#include "tervalo/app/settings.hpp"

namespace tervalo::app {

// The keys the page sees other than in the file.
inline constexpr char PERMANENT_SECRET_KEY[] = "permanent_secret";
inline constexpr char DOWNLOAD_DIR_KEY[] = "download_dir";
inline constexpr char RECENT_KEY[] = "recent";

// The settings as one JSON object, key by key in the file's order.
nlohmann::ordered_json settings_json(const Settings& settings);

// An object (unknown keys skipped, absent keys left as they are) or an array of the values in key
// order (missing ones at its end left as they are) into `settings`; false at the first fault.
bool read_settings_json(const nlohmann::json& value, Settings& settings);

}  // namespace tervalo::app
