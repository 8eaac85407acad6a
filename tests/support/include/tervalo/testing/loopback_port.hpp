#pragma once

#include <cstdint>

namespace tervalo::testing {

// A port on 127.0.0.1 that nothing listens on right now, for a server the test starts.
std::uint16_t free_loopback_port();

// Whether something on 127.0.0.1 accepts a connection on `port`.
bool loopback_port_accepts(std::uint16_t port);

}  // namespace tervalo::testing
