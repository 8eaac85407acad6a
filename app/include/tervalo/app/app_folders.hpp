#pragma once

// Where the program keeps its files: the application folder under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), with settings.json, identity.key and the log folder in it.
// Errors are Spanish texts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervalo::app {

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
inline constexpr std::string_view LOG_FOLDER_NAME = "logs";
inline constexpr std::string_view APP_LOG_FILE_NAME = "app.log";
inline constexpr std::string_view CRASH_LOG_FILE_NAME = "crash.log";

// The application folder's path, without touching the disk.
std::expected<std::filesystem::path, std::string> app_folder_path();

// The application folder, made (0700, this user's alone) when missing.
std::expected<std::filesystem::path, std::string> make_app_folder();
// The log folder inside it, made the same way.
std::expected<std::filesystem::path, std::string> make_log_folder();

std::expected<std::filesystem::path, std::string> settings_path();
std::expected<std::filesystem::path, std::string> identity_path();

// Makes `dir` a folder of this user's alone (0700), creating it when missing.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& dir);

}  // namespace tervalo::app
