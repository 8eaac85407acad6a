#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "connection_slot.hpp"
#include "server_state.hpp"
#include "tervalo/proto/server_link.hpp"

namespace tervalo::server {

// Serves one accepted client connection from its first message on: a host's registration and
// link, a viewer's Connect, or a host's Join. Runs on the socket's strand.
asio::awaitable<void> serve_connection(ServerState& state, asio::ip::tcp::socket socket, ConnectionSlot slot);

// The two requests that start a pairing, each on its own connection.
asio::awaitable<void> serve_viewer(ServerState& state, asio::ip::tcp::socket socket, ConnectionSlot slot,
                                   proto::client::Connect request);
asio::awaitable<void> serve_join(ServerState& state, asio::ip::tcp::socket socket, ConnectionSlot slot,
                                 proto::client::Join request);

// A host's registration: challenge, proof, then the link until it ends.
asio::awaitable<void> serve_registration(ServerState& state, asio::ip::tcp::socket socket,
                                         proto::client::Register request);

// The first refusal that applies to a Register or a Connect from `source`, cheapest check first:
// the source's rate, the protocol version, the access key (compared in constant time).
std::optional<proto::ServerErrorCode> request_refusal(ServerState& state, const asio::ip::address& source,
                                                      std::uint32_t version,
                                                      const std::optional<std::string>& access_key);

}  // namespace tervalo::server
