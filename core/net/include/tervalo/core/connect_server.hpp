#pragma once

// Opening a TCP connection to the rendezvous server: name lookup and connection under one time
// limit, the resolver's addresses tried one after another, no-delay on.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};

// Failures that carry their own text rather than the system's.
enum class ConnectFailure {
  TimedOut = 1,  // "tiempo de espera agotado"
  NoAddresses,   // "could not resolve to any address"
  InvalidPort,   // the text after the last colon is no 16-bit decimal number
};
std::error_code make_error_code(ConnectFailure failure);
// The category of getaddrinfo's own error numbers.
const std::error_category& lookup_category();

// How callers show an I/O error: a failure with its own text shows that text alone; a system error
// its message and code.
std::string io_error_text(const std::error_code& error);

// `address` is the server setting as stored; it is normalised first. The lookup of a name runs on
// `pool`; a lookup that outlives the limit is abandoned and its result dropped. The socket uses the
// calling task's executor (its strand). Abandoning the operation closes any socket it opened.
asio::awaitable<std::expected<asio::ip::tcp::socket, std::error_code>> connect_server(
    std::string_view address, rt::BlockingPool& pool, std::chrono::steady_clock::duration limit = CONNECT_TIMEOUT);

}  // namespace tervalo::core

template <>
struct std::is_error_code_enum<tervalo::core::ConnectFailure> : std::true_type {};
