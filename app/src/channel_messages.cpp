#include "channel_messages.hpp"

#include "file_event_json.hpp"

namespace tervalo::app {

using ordered_json = nlohmann::ordered_json;

// Assumes valid UTF-8. "año" is the four bytes 61 C3 B1 6F; B1 is a continuation byte, so the
// count is 3.
std::size_t unicode_char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;  // every byte but a continuation starts a character
  }
  return count;
}

// Sends only the length: the clipboard text itself does not go into this message.
ordered_json clipboard_message(std::string_view text) {
  return {{"type", "clipboard"}, {"chars", unicode_char_count(text)}};
}

ordered_json chat_message(const core::viewer_event::Chat& chat) { return {{"type", "chat"}, {"text", chat.text}}; }

ordered_json dir_message(const core::viewer_event::DirListing& listing) {
  ordered_json entries = ordered_json::array();
  for (const auto& e : listing.entries) {
    entries.push_back({{"name", e.name},
                       {"is_dir", e.is_dir},
                       {"size", e.size},
                       {"modified", e.modified ? ordered_json(*e.modified) : ordered_json(nullptr)}});
  }
  return {{"type", "dir"},
          {"req", listing.req},
          {"path", listing.path},
          {"entries", std::move(entries)},
          {"error", listing.error ? ordered_json(*listing.error) : ordered_json(nullptr)}};
}

ordered_json file_message(const core::viewer_event::File& file) {
  ordered_json message = {{"type", "file"}};
  // Merges the event's keys in after "type"; an event key of the same name would replace the value
  // set above.
  message.update(file_event_json(file.event));
  return message;
}

ordered_json closed_message(const core::viewer_event::Closed& closed) {
  return {{"type", "closed"}, {"reason", closed.reason}};
}

}  // namespace tervalo::app
