#pragma once

// The host's registered link to the rendezvous server, for the life of the process: registration
// with the device key, heartbeats, Incoming notices that start incoming sessions, the self-update
// offer, and reconnection with a growing wait after every loss.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tervalo/core/connect_server.hpp"
#include "tervalo/core/host_shared.hpp"
#include "tervalo/core/server_reply.hpp"
#include "tervalo/core/update_check.hpp"
#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/wire_error.hpp"
#include "tervalo/rt/channel.hpp"

namespace tervalo::core {

// Every time limit of the link; tests shorten them.
struct ServerLinkTimings {
  std::chrono::steady_clock::duration connect = CONNECT_TIMEOUT;
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(20);
  std::chrono::steady_clock::duration silence_limit = std::chrono::seconds(65);
  std::chrono::steady_clock::duration reconnect_min = std::chrono::seconds(1);
  std::chrono::steady_clock::duration reconnect_max = std::chrono::seconds(30);
  std::chrono::steady_clock::duration stable_link = std::chrono::seconds(60);
  std::chrono::steady_clock::duration reply_limit = SERVER_REPLY_LIMIT;  // each registration reply and Join's
};

// What runs on a paired incoming connection: host_session unless a test says otherwise.
using SessionRunner = std::function<asio::awaitable<std::expected<void, std::string>>(
    std::shared_ptr<HostShared>, std::shared_ptr<asio::ip::tcp::socket>, std::string from)>;

struct ServerLinkOptions {
  ServerLinkTimings timings;
  std::size_t max_incoming_sessions = 16;  // notices beyond this are dropped while that many run
  SessionRunner run_session;               // empty: host_session
  std::filesystem::path update_folder = default_update_folder();
};

inline constexpr std::size_t SERVER_MESSAGES_CAPACITY = 8;

// One item from the server: a message, or the failure that ended the reader (always last).
using ServerItem = std::expected<proto::ServerMsg, proto::WireError>;

// Runs until aborted; reports only through HostEvent Online/Offline and the log.
asio::awaitable<void> server_link(std::shared_ptr<HostShared> shared, ServerLinkOptions options = {});

// The only reader of one registered connection: frames into `messages`, waiting while it is full.
// A read or decode failure is queued as the last item.
asio::awaitable<void> server_reader(std::shared_ptr<asio::ip::tcp::socket> socket,
                                    rt::BoundedSender<ServerItem> messages);

// One Incoming notice: a second connection, Join with the token, and once paired the session.
// Failures end up in one DEBUG line.
asio::awaitable<void> incoming_session(std::shared_ptr<HostShared> shared, proto::Bytes token, std::string from,
                                       ServerLinkTimings timings, SessionRunner run_session);

}  // namespace tervalo::core
