#include "settings_fields.hpp"

namespace tervalo::app {

// The library's two-space layout is the file's: one key a line, `[]` for an empty list, entries
// of the list as indented objects, no line break after the closing brace.
std::expected<std::string, std::string> settings_text(const Settings& settings) {
  try {
    return settings_json(settings).dump(2);
  } catch (const nlohmann::ordered_json::type_error&) {
    return std::unexpected(std::string("hay un texto que no es UTF-8 válido"));
  }
}

}  // namespace tervalo::app
