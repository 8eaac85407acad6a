#pragma once

// A registered host's connection. Its reader (the task that registered it) answers heartbeats and
// update requests; one writer task drains the outbox, which other connections fill with Incoming
// notices from any thread. The outbox is bounded, so a host that stops reading cannot make the
// server queue without end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>

#include "server_state.hpp"
#include "tervalo/proto/server_link.hpp"

namespace tervalo::server {

class HostLink : public std::enable_shared_from_this<HostLink> {
 public:
  // Queues Registered, and LatestBuild when an update is offered, ahead of anything else.
  HostLink(asio::ip::tcp::socket socket, std::uint64_t id, const RelayConfig& config);

  std::uint64_t id() const { return id_; }

  // Thread-safe. False when the outbox is full or the link is ending.
  bool announce(proto::Bytes token, std::string from);
  // Thread-safe: a newer registration took this ID; tell the host and end the link.
  void replace();

  // Serves the link until it ends; runs on the socket's strand.
  asio::awaitable<void> run(ServerState& state);

 private:
  struct StreamUpdate {};
  struct End {
    proto::ServerErrorCode code;
  };
  using Outgoing = std::variant<proto::ServerMsg, StreamUpdate, End>;
  using Outbox = asio::experimental::concurrent_channel<void(std::error_code, Outgoing)>;

  bool queue(Outgoing item) { return outbox_.try_send(std::error_code{}, std::move(item)); }
  asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<HostLink> self, const ServerState& state);
  // Sends the installer's next chunk from `at`, or UpdateEnd and resets `at` once all is sent.
  asio::awaitable<bool> write_update_step(const ServerState& state, std::optional<std::size_t>& at);

  asio::ip::tcp::socket socket_;
  std::uint64_t id_;
  Outbox outbox_;
};

}  // namespace tervalo::server
