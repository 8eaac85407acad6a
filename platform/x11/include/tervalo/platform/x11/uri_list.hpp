#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tervalo::platform::x11 {

// Local paths of the file:// URIs of a text/uri-list, percent-decoded, in order. Comments, other
// schemes, other hosts and URIs that decode to a NUL are left out.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace tervalo::platform::x11
