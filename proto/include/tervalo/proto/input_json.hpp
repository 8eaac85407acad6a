#pragma once

// The JSON form of InputEvent sent by the viewer page:
//   "ReleaseAll" (or {"ReleaseAll": null}), {"MouseMove": {"x": 10, "y": 20}},
//   {"MouseButton": {"button": "Left", "down": true}}, {"Key": {"code": "KeyA", "down": false}}, ...
// Errors are the reader's explanation text.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "tervalo/proto/input_event.hpp"

namespace tervalo::proto {

// From an already parsed value. A parsed object keeps only the last of repeated keys, so a field
// given twice is caught only by the text form below.
std::expected<InputEvent, std::string> input_event_from_json(const nlohmann::json& value);

// From JSON text; also refuses a variant or field key given twice.
std::expected<InputEvent, std::string> input_event_from_json_text(std::string_view text);

}  // namespace tervalo::proto
