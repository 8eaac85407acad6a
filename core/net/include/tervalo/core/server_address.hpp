#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tervalo::core {

inline constexpr std::uint16_t DEFAULT_SERVER_PORT = 21300;

// The server setting completed with the default port where it has none: trimmed of Unicode white
// space at both ends; "host" and "1.2.3.4" get ":21300", a bare IPv6 literal is bracketed first,
// and texts that already carry a port are left alone. Never fails.
std::string normalize_server_address(std::string_view address);

}  // namespace tervalo::core
