#pragma once

// Everything a viewer window's channel carries besides frames: small JSON objects with a "type".

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tervalo/core/viewer_event.hpp"

namespace tervalo::app {

// Unicode scalar values of a UTF-8 text (a malformed byte counts as one).
std::size_t unicode_char_count(std::string_view text);

nlohmann::ordered_json clipboard_message(std::string_view text);
nlohmann::ordered_json chat_message(const core::viewer_event::Chat& chat);
nlohmann::ordered_json dir_message(const core::viewer_event::DirListing& listing);
nlohmann::ordered_json file_message(const core::viewer_event::File& file);
nlohmann::ordered_json closed_message(const core::viewer_event::Closed& closed);

}  // namespace tervalo::app
