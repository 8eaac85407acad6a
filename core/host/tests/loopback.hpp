#pragma once

// A connected pair of TCP sockets on 127.0.0.1 and a way to run coroutines to their end.

#include <memory>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

namespace tervalo::core::testing {

struct SocketPair {
  std::shared_ptr<asio::ip::tcp::socket> host;
  std::shared_ptr<asio::ip::tcp::socket> viewer;
};

inline SocketPair connected_pair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto host = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(io));
  auto viewer = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(io));
  viewer->connect(acceptor.local_endpoint());
  acceptor.accept(*host);
  host->set_option(asio::ip::tcp::no_delay(true));
  viewer->set_option(asio::ip::tcp::no_delay(true));
  return {std::move(host), std::move(viewer)};
}

// Spawns `make()` on `executor` and stores its result in `out` when it ends.
template <class Executor, class Make, class T>
void spawn_into(Executor executor, Make make, std::optional<T>& out) {
  asio::co_spawn(executor, [make = std::move(make), &out]() -> asio::awaitable<void> { out.emplace(co_await make()); },
                 asio::detached);
}

}  // namespace tervalo::core::testing
