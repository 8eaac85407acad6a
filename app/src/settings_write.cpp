#include <nlohmann/json.hpp>

#include "tervalo/app/settings.hpp"

namespace tervalo::app {

namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& text) { return text ? ordered_json(*text) : nullptr; }

}  // namespace

// The library's two-space layout is the file's: one key a line, `[]` for an empty list, entries
// of the list as indented objects, no line break after the closing brace.
std::expected<std::string, std::string> settings_text(const Settings& s) {
  ordered_json recent = ordered_json::array();
  for (const Recent& r : s.recent) recent.push_back({{"id", r.id}, {"name", r.name}, {"last", r.last}});
  const ordered_json doc = {
      {"server", s.server},
      {"access_key", s.access_key},
      {"permanent_secret", optional_text(s.permanent_secret)},
      {"allow_approval", s.allow_approval},
      {"allow_input", s.allow_input},
      {"allow_clipboard", s.allow_clipboard},
      {"allow_files", s.allow_files},
      {"download_dir", s.download_dir ? ordered_json(s.download_dir->string()) : ordered_json(nullptr)},
      {"autostart", s.autostart},
      {"quality", s.quality},
      {"recent", std::move(recent)},
  };
  try {
    return doc.dump(2);
  } catch (const ordered_json::type_error&) {
    return std::unexpected(std::string("hay un texto que no es UTF-8 válido"));
  }
}

}  // namespace tervalo::app
