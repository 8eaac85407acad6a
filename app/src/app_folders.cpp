/*
 * Works out where the application keeps its files and creates the private folders when asked. The
 * make_ functions touch the disk, while the _path functions only compute names, so a path they
 * return need not exist. Errors are texts ready to be shown or logged, and they pass up unchanged.
 */
#include "tervalo/app/app_folders.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tervalo/app/build_info.hpp"
#include "tervalo/core/dir_listing.hpp"
#include "tervalo/core/private_folder.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::app {

namespace fs = std::filesystem;

// With XDG_CONFIG_HOME=/cfg the result is /cfg/ plus the identifier; with it unset, empty or
// "cfg", the .config folder in the user's home is used.
std::expected<fs::path, std::string> app_folder_path() {
  // A relative XDG_CONFIG_HOME is to be ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return fs::path(config) / APP_IDENTIFIER;
  if (auto home = core::home_folder()) return *home / ".config" / APP_IDENTIFIER;
  return std::unexpected(std::string("no se encontró la carpeta personal del usuario"));
}

std::expected<void, std::string> make_private_folder(const fs::path& dir) {
  if (auto made = core::ensure_private_folder(dir); !made)
    return std::unexpected(fmt::format("no se pudo crear la carpeta {}: {}", dir.string(), made.error().message()));
  return {};
}

std::expected<fs::path, std::string> make_app_folder() {
  auto folder = app_folder_path();
  if (!folder) return folder;
  if (auto made = make_private_folder(*folder); !made) return std::unexpected(made.error());
  return folder;
}

// Makes the application folder first, so the parent is a private folder too and not just the log
// folder inside it.
std::expected<fs::path, std::string> make_log_folder() {
  auto app = make_app_folder();
  if (!app) return app;
  fs::path logs = *app / LOG_FOLDER_NAME;
  if (auto made = make_private_folder(logs); !made) return std::unexpected(made.error());
  return logs;
}

namespace {

// Creates nothing: whoever writes the file must have called make_app_folder before.
std::expected<fs::path, std::string> in_app_folder(std::string_view name) {
  auto app = app_folder_path();
  if (!app) return app;
  return *app / name;
}

}  // namespace

std::expected<fs::path, std::string> settings_path() { return in_app_folder(SETTINGS_FILE_NAME); }
std::expected<fs::path, std::string> identity_path() { return in_app_folder(proto::IDENTITY_FILE_NAME); }

}  // namespace tervalo::app
