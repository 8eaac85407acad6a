/*
 * Makes the program this user's handler for a URL scheme. register_deep_link_handler writes a
 * desktop entry that declares the scheme's MIME type, then edits mimeapps.list to name that entry
 * as the default. The edit is a pure text transformation in with_default_application, which keeps
 * the lines of other keys and their order. Both folders are looked up first, so a failure there
 * leaves the disk untouched.
 */
#include "tervalo/shell/deep_link_registration.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include "tervalo/shell/desktop_entry.hpp"

namespace tervalo::shell {

namespace {

constexpr std::string_view default_group = "[Default Applications]";

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool is_group_header(std::string_view line) { return trimmed(line).starts_with('['); }

bool sets_key(std::string_view line, std::string_view key) {
  const auto eq = line.find('=');
  return eq != std::string_view::npos && trimmed(line.substr(0, eq)) == key;
}

// The views point into the text, so it must outlive them. A final newline adds no empty line,
// while a blank line in the middle is kept as an empty view.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::string, std::string> read_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  // A first registration may find no list; from empty text with_default_application builds a new
  // one.
  if (!std::filesystem::exists(path, ec)) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::unexpected("no se puede leer " + path.string());
  return std::move(text).str();
}

}  // namespace

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_file) {
  const std::string setting = std::string(mime_type) + "=" + std::string(desktop_file) + ";";
  std::vector<std::string> out;
  bool in_defaults = false, done = false;
  std::size_t insert_at = std::string::npos;  // after the last line that holds a key of the group
  for (const auto line : lines_of(mimeapps)) {
    if (is_group_header(line)) {
      in_defaults = trimmed(line) == default_group;
      // The header is not in out yet, hence the + 1: the position is the one right after it.
      if (in_defaults) insert_at = out.size() + 1;
    } else if (in_defaults && sets_key(line, mime_type)) {
      if (done) continue;  // a repeated key would only confuse readers
      out.push_back(setting);
      done = true;
      continue;
    } else if (in_defaults && !trimmed(line).empty()) {
      insert_at = out.size() + 1;
    }
    out.emplace_back(line);
  }
  if (!done && insert_at != std::string::npos) {
    // For a list with the group header, one other key, a blank line and then another group,
    // insert_at is 2, so the setting goes before the blank line and stays inside its group.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at), setting);
  } else if (!done) {
    // A blank line sets the new group apart from the text before it, unless one is already there.
    if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
    out.emplace_back(default_group);
    out.push_back(setting);
  }
  std::string text;
  for (const auto& line : out) text += line + "\n";
  return text;
}

std::expected<std::filesystem::path, std::string> register_deep_link_handler(const DeepLinkRegistration& registration) {
  const auto data = user_data_folder();
  if (!data) return std::unexpected(data.error());
  const auto config = user_config_folder();
  if (!config) return std::unexpected(config.error());
  const std::string desktop_file = registration.app_id + ".desktop";
  const std::string mime_type = "x-scheme-handler/" + registration.scheme;

  const auto entry = desktop_entry_text({.name = registration.display_name,
                                         .exec = {registration.program.string()},
                                         .exec_field_code = "%u",
                                         .mime_types = {mime_type}});
  if (!entry) return std::unexpected(entry.error());
  const auto entry_path = *data / "applications" / desktop_file;
  // The entry is written before the list, so the list does not come to name a file that is yet to
  // be made.
  if (auto written = write_file_atomically(entry_path, *entry); !written) return std::unexpected(written.error());

  // A list kept as a link (a dotfiles checkout) is edited where it really is.
  std::error_code ec;
  auto mimeapps_path = *config / "mimeapps.list";
  // write_file_atomically renames over its target, which would replace the link itself with a
  // plain file.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(mimeapps_path, ec))) {
    mimeapps_path = std::filesystem::canonical(mimeapps_path, ec);
    if (ec) return std::unexpected("no se puede leer " + mimeapps_path.string() + ": " + ec.message());
  }
  const auto mimeapps = read_if_present(mimeapps_path);
  if (!mimeapps) return std::unexpected(mimeapps.error());
  const auto updated = with_default_application(*mimeapps, mime_type, desktop_file);
  // A list that already has the setting is left alone when the program registers again.
  if (updated != *mimeapps) {
    if (auto written = write_file_atomically(mimeapps_path, updated); !written) return std::unexpected(written.error());
  }
  return entry_path;
}

}  // namespace tervalo::shell
