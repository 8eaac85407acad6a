#include <fstream>
#include <set>
#include <sstream>

#include "settings_fields.hpp"

namespace tervalo::app {

namespace {

using json = nlohmann::json;

// One JSON value and nothing else, refusing any object that holds a key twice (the library would
// keep the last one silently).
std::optional<json> parse_json_strictly(std::string_view text) {
  // One set of seen keys for each object still open, the innermost last. `{"a":{"a":1}}` is
  // accepted, since the two keys belong to different objects; `{"a":1,"a":2}` is refused.
  std::vector<std::set<std::string>> open_objects;
  bool repeated_key = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == json::parse_event_t::object_end) open_objects.pop_back();
    if (event == json::parse_event_t::key && !open_objects.back().insert(parsed.get<std::string>()).second)
      repeated_key = true;
    // True keeps the value: the callback watches and filters nothing.
    return true;
  };
  // With exceptions off, a syntax error or text after the value comes back as a discarded value.
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated_key) return std::nullopt;
  return value;
}

}  // namespace

Settings parse_settings(std::string_view text) {
  const auto value = parse_json_strictly(text);
  if (!value) return {};
  Settings settings;
  if (!read_settings_json(*value, settings)) return {};
  return settings;
}

Settings read_settings(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  // An empty file gives an empty text, which does not parse and so ends in the defaults.
  text << file.rdbuf();
  if (file.bad()) return {};
  return parse_settings(text.str());
}

}  // namespace tervalo::app
