#pragma once

// Message I/O on a connection that is not yet paired: every read is bounded in size and time, and
// a refusal leaves the Error readable by the client before the connection closes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tervalo/proto/server_link.hpp"

namespace tervalo::server {

using Clock = std::chrono::steady_clock;

// Why a request could not be read.
enum class ReadFailure { Closed, TimedOut, TooLarge, Undecodable };

// One framed ClientMsg of at most `max_frame` payload bytes, within `limit`.
asio::awaitable<std::expected<proto::ClientMsg, ReadFailure>> read_request(asio::ip::tcp::socket& socket,
                                                                           std::size_t max_frame,
                                                                           Clock::duration limit);

// One framed ServerMsg; false when the connection failed. (Callers pass named values: g++ 12 may
// destroy a temporary inside a co_await expression twice.)
asio::awaitable<bool> send_message(asio::ip::tcp::socket& socket, const proto::ServerMsg& msg);

// Sends Error{code, message}, ends the sending direction and waits up to `linger` for the client to
// close, so that the Error is not lost to a reset; then closes. The message defaults to the code's.
asio::awaitable<void> refuse(asio::ip::tcp::socket& socket, proto::ServerErrorCode code, Clock::duration linger,
                             std::string_view message = {});

// The text sent with each refusal.
std::string_view refusal_text(proto::ServerErrorCode code);

// "203.0.113.5:40000" or "[2001:db8::1]:40000"; empty when the peer is gone.
std::string peer_text(const asio::ip::tcp::socket& socket);

}  // namespace tervalo::server
