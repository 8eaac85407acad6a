#pragma once

// The rendezvous and relay server: one io_context run by a few threads of its own. Hosts register
// their device key and keep a link; a viewer's Connect makes the server announce it to the host,
// whose Join pairs the two connections; from then on the server passes bytes between them.

#include <expected>
#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>

#include "tervalo/server/relay_config.hpp"

namespace tervalo::server {

class RelayServer {
 public:
  // Binds and starts serving; the error text names what failed.
  static std::expected<std::unique_ptr<RelayServer>, std::string> start(RelayConfig config);

  ~RelayServer();  // stops, closing every connection
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  asio::ip::tcp::endpoint local_endpoint() const;
  // Stops accepting, drops every connection and joins the threads. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervalo::server
