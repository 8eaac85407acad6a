#pragma once

// The user's Downloads folder as the desktop names it (xdg-user-dirs).

#include <filesystem>
#include <optional>
#include <string_view>

namespace tervalo::app {

// XDG_DOWNLOAD_DIR of a user-dirs.dirs text: "$HOME/..." or an absolute path in double quotes.
// None when the file does not set it, or sets it to the home folder itself (which means unset).
std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home);

// `xdg-user-dir DOWNLOAD`, else user-dirs.dirs read here, else ~/Downloads; none without a home
// folder. Looked up once per process.
std::optional<std::filesystem::path> user_downloads_folder();

}  // namespace tervalo::app
