#pragma once

// Makes this program the current user's handler of a URL scheme: a desktop entry that takes the
// URL as its argument, and the default choice for the scheme in mimeapps.list.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervalo::shell {

struct DeepLinkRegistration {
  std::string app_id;        // the desktop entry's name without ".desktop"
  std::string display_name;  // its Name
  std::string scheme;        // such as "tervalo-remote"
  std::filesystem::path program;  // absolute; started as "<program> %u"
};

// Writes <data home>/applications/<app_id>.desktop and sets the default in
// <config home>/mimeapps.list; returns the desktop entry's path.
std::expected<std::filesystem::path, std::string> register_deep_link_handler(const DeepLinkRegistration& registration);

// `mimeapps` (the text of a mimeapps.list) with `mime_type` defaulting to `desktop_file` in
// [Default Applications]; every other line stays as it was.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_file);

}  // namespace tervalo::shell
