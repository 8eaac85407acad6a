#pragma once

// A viewer and a host end of one sealed session over a real loopback connection, for driving the
// viewer's loops from the host's side.

#include <future>
#include <memory>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "tervalo/core/session_handle.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/rt/runtime.hpp"

namespace tervalo::core::testing {

// Runs `body` as a task on `ex` and waits for its result on this thread.
template <typename T>
T run_on(const asio::any_io_executor& ex, asio::awaitable<T> body) {
  std::promise<T> done;
  auto result = done.get_future();
  rt::spawn(ex, [b = std::move(body), &done]() mutable -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(b);
      done.set_value();
    } else {
      done.set_value(co_await std::move(b));
    }
  }).detach();
  return result.get();
}

struct SealedPair {
  explicit SealedPair(rt::Runtime& runtime) {
    auto& io = runtime.context();
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    host_socket = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(io));
    viewer_socket = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(io));
    viewer_socket->connect(acceptor.local_endpoint());
    acceptor.accept(*host_socket);
    proto::SessionKeys keys;
    keys.sas_text = "123 456";
    proto::crypto::random_bytes(keys.viewer_key);
    proto::crypto::random_bytes(keys.host_key);
    auto [hw, hr] = proto::split_secure(host_socket, keys, proto::Side::Host);
    host_writer = std::make_unique<proto::SecureWriter>(std::move(hw));
    host_reader = std::make_unique<proto::SecureReader>(std::move(hr));
    auto [vw, vr] = proto::split_secure(viewer_socket, keys, proto::Side::Viewer);
    viewer_writer = std::make_unique<proto::SecureWriter>(std::move(vw));
    viewer_reader = std::make_unique<proto::SecureReader>(std::move(vr));
  }

  // The host's side, on its socket's strand.
  bool send(const proto::SessionMsg& m) {
    return run_on(host_socket->get_executor(), host_writer->send(m)).has_value();
  }
  std::expected<proto::SessionMsg, proto::WireError> recv() {
    return run_on(host_socket->get_executor(), host_reader->recv());
  }

  std::shared_ptr<asio::ip::tcp::socket> host_socket, viewer_socket;
  std::unique_ptr<proto::SecureWriter> host_writer, viewer_writer;
  std::unique_ptr<proto::SecureReader> host_reader, viewer_reader;
};

}  // namespace tervalo::core::testing
