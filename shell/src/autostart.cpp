/*
 * Turns starting at login on and off through one desktop entry in the user's autostart folder.
 * Enabling writes the entry, disabling deletes it and the query reads it back, so the file is the
 * whole state and an edit made to it by the desktop shows in the next answer. All three find the
 * file through entry_path, so they agree as long as app_id stays the same.
 */
#include "tervalo/shell/autostart.hpp"

#include <glib.h>

#include <memory>

#include "tervalo/shell/desktop_entry.hpp"

namespace tervalo::shell {

namespace {

std::expected<std::filesystem::path, std::string> entry_path(const Autostart& autostart) {
  auto config = user_config_folder();
  if (!config) return config;
  return *config / "autostart" / (autostart.app_id + ".desktop");
}

// A boolean key of the entry; `fallback` when it is missing or not a boolean.
bool entry_flag(GKeyFile* file, const char* key, bool fallback) {
  // The getter returns FALSE on failure too, so the error is what tells a missing key from a
  // stored false.
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &error);
  if (error) {
    g_error_free(error);
    return fallback;
  }
  return value;
}

}  // namespace

std::expected<void, std::string> enable_autostart(const Autostart& autostart) {
  const auto path = entry_path(autostart);
  if (!path) return std::unexpected(path.error());
  DesktopEntry entry{.name = autostart.display_name, .exec = {autostart.program.string()}, .exec_field_code = {}, .mime_types = {}};
  entry.exec.insert(entry.exec.end(), autostart.arguments.begin(), autostart.arguments.end());
  // The text holds a single group and ends with a newline, so the key appended below lands in that
  // group.
  auto text = desktop_entry_text(entry);
  if (!text) return std::unexpected(text.error());
  *text += "X-GNOME-Autostart-enabled=true\n";
  return write_file_atomically(*path, *text);
}

std::expected<void, std::string> disable_autostart(const Autostart& autostart) {
  const auto path = entry_path(autostart);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // A missing file is not an error for remove, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected("no se puede borrar " + path->string() + ": " + ec.message());
  return {};
}

bool is_autostart_enabled(const Autostart& autostart) {
  const auto path = entry_path(autostart);
  if (!path) return false;
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  return !entry_flag(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
         entry_flag(file.get(), "X-GNOME-Autostart-enabled", true);
}

}  // namespace tervalo::shell
