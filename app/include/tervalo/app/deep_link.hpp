#pragma once

// Links of the form tervalo-remote://connect/<ID>. A link only brings the main window forward with
// the ID in its connect form: the person still types the password and connects, so a link from a
// web page or a mail never starts a session on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervalo/app/app.hpp"

namespace tervalo::app {

std::optional<std::uint64_t> parse_deep_link(std::string_view text);

// The first argument that is an accepted link, the program path included.
std::optional<std::uint64_t> first_deep_link(const std::vector<std::string>& arguments);

// UI thread: shows the main window and hands the page the ID (event "deep-link" {id}).
void offer_deep_link(App& app, std::uint64_t id);

// UI thread: a later start of the program handed over its arguments.
void on_second_instance(App& app, const std::vector<std::string>& arguments);

}  // namespace tervalo::app
