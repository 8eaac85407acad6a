#pragma once

// A standard header before Asio's: Asio picks its allocator by what the library has declared so far,
// and every translation unit must pick the same.
#include <cstddef>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace tervalo::server {

// Passes bytes both ways between two paired connections, unchanged and in order, until both
// directions have ended. The end of one side's stream becomes a half-close towards the other; a
// failure in either direction ends both. Runs on one strand for both sockets.
asio::awaitable<void> relay_bytes(asio::ip::tcp::socket& a, asio::ip::tcp::socket& b);

}  // namespace tervalo::server
