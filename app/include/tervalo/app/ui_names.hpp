#pragma once

// The names the back end and the pages share: window labels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo::app {

inline constexpr char MAIN_WINDOW[] = "main";

// "viewer-<n>": the window of viewer session n.
std::string viewer_window_label(std::uint32_t n);
// n of a label "viewer-<n>" ("viewer-+7" is window 7 too); none for any other label.
std::optional<std::uint32_t> viewer_window_number(std::string_view label);

}  // namespace tervalo::app
