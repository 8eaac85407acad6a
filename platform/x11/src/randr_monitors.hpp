#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tervalo/platform/x11/display_list.hpp"
#include "xcb_connection.hpp"

namespace tervalo::platform::x11 {

// Tells the server which RandR version this client speaks; needed once per connection.
std::expected<void, std::string> negotiate_randr(const XcbConnection& c);

// The active RandR monitors in the server's order; names are read only when asked for.
std::expected<std::vector<MonitorFacts>, std::string> query_monitors(const XcbConnection& c, bool with_names);

}  // namespace tervalo::platform::x11
