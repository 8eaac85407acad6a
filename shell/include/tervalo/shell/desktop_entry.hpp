#pragma once

// Per-user desktop entry files (the URL handler and the logon start) and what writing them needs.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tervalo::shell {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::expected<std::filesystem::path, std::string> user_config_folder();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::expected<std::filesystem::path, std::string> user_data_folder();

// The absolute path of the running program (what a desktop entry must start again).
std::expected<std::filesystem::path, std::string> current_program_path();

// One argument of an Exec line, quoted where it holds a reserved character, then escaped as a
// desktop-file string value. "%" is doubled so it is never read as a field code.
std::string quote_exec_argument(std::string_view argument);

struct DesktopEntry {
  std::string name;
  std::vector<std::string> exec;  // the program and its arguments, each quoted on writing
  std::string exec_field_code;    // appended unquoted, such as "%u"; empty for none
  std::vector<std::string> mime_types;
};

// The [Desktop Entry] group for `entry`; fails when the program is not an absolute path or a value
// is not UTF-8 (desktop files are).
std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry);

// Replaces `path` with `text` at once (a temporary file beside it, flushed, then renamed), making
// missing folders; a reader sees the old file or the new one, never a part.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tervalo::shell
