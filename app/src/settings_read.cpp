/*
 * Turns the text of the settings file into a Settings. After a strict parse, read_record walks a
 * table of fields, and each entry calls the take overload for its member's type. The recent list
 * goes through the same walk with its own table, every field required. No error is reported: an
 * unreadable file, malformed text or one value of the wrong type gives default Settings as a
 * whole, while an absent key just keeps its default.
 */
#include <array>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tervalo/app/settings.hpp"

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

// The take overloads write `out` only when the JSON type fits. Nothing is converted: 1 is not a
// boolean, and "5" is not a number.
bool take(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool take(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Null clears the value and a string builds a T, which serves both the secret and the folder path.
template <typename T>
bool take(const json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = T(v.get<std::string>());
  return true;
}

// The library marks only whole numbers without a minus sign as unsigned, so -1 and 1.0 are
// refused.
bool take(const json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

bool take(const json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    // Non-negative integers arrive as unsigned. 9223372036854775807 still fits, while one more
    // would turn negative in the conversion and is refused.
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  } else if (!v.is_number_integer()) {
    return false;
  }
  out = v.get<std::int64_t>();
  return true;
}

// A record's fields in key order: a name and how to read its value into the record.
template <typename Record>
struct Field {
  std::string_view name;
  bool (*read)(const json&, Record&);
};

// An object (unknown keys skipped, absent keys left as they are) or an array of the values in key
// order (missing ones at its end left as they are). `complete` asks for every field.
template <typename Record, std::size_t N>
bool read_record(const json& v, const std::array<Field<Record>, N>& fields, Record& out, bool complete) {
  if (v.is_array()) {
    // With three fields, an array of two values passes only when `complete` is false, and one of
    // four never does.
    if (v.size() > N || (complete && v.size() != N)) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!fields[i].read(v[i], out)) return false;
    return true;
  }
  if (!v.is_object()) return false;
  for (const auto& field : fields) {
    const auto it = v.find(field.name);
    if (it == v.end()) {
      if (complete) return false;
      continue;
    }
    // A refusal can leave earlier fields already written, so callers must discard the record.
    if (!field.read(*it, out)) return false;
  }
  return true;
}

const std::array<Field<Recent>, 3> RECENT_FIELDS = {{
    {"id", [](const json& v, Recent& r) { return take(v, r.id); }},
    {"name", [](const json& v, Recent& r) { return take(v, r.name); }},
    {"last", [](const json& v, Recent& r) { return take(v, r.last); }},
}};

bool take(const json& v, std::vector<Recent>& out) {
  if (!v.is_array()) return false;
  // Filled aside and moved in at the end, so one bad entry leaves `out` untouched.
  std::vector<Recent> list;
  list.reserve(v.size());
  for (const json& entry : v) {
    Recent recent;
    if (!read_record(entry, RECENT_FIELDS, recent, /*complete=*/true)) return false;
    list.push_back(std::move(recent));
  }
  out = std::move(list);
  return true;
}

// The size must match the number of rows: a larger one would compile and leave an entry with a
// null `read`. The order matters too, since the array form is read by position.
const std::array<Field<Settings>, 11> SETTINGS_FIELDS = {{
    {"server", [](const json& v, Settings& s) { return take(v, s.server); }},
    {"access_key", [](const json& v, Settings& s) { return take(v, s.access_key); }},
    {"permanent_secret", [](const json& v, Settings& s) { return take(v, s.permanent_secret); }},
    {"allow_approval", [](const json& v, Settings& s) { return take(v, s.allow_approval); }},
    {"allow_input", [](const json& v, Settings& s) { return take(v, s.allow_input); }},
    {"allow_clipboard", [](const json& v, Settings& s) { return take(v, s.allow_clipboard); }},
    {"allow_files", [](const json& v, Settings& s) { return take(v, s.allow_files); }},
    {"download_dir", [](const json& v, Settings& s) { return take(v, s.download_dir); }},
    {"autostart", [](const json& v, Settings& s) { return take(v, s.autostart); }},
    {"quality", [](const json& v, Settings& s) { return take(v, s.quality); }},
    {"recent", [](const json& v, Settings& s) { return take(v, s.recent); }},
}};

}  // namespace

Settings parse_settings(std::string_view text) {
  const auto value = parse_json_strictly(text);
  if (!value) return {};
  Settings settings;
  if (!read_record(*value, SETTINGS_FIELDS, settings, /*complete=*/false)) return {};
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
