/*
 * Connects two sockets with blocking calls on the calling thread, then splits each into a writer
 * and a reader under fixed keys. No handshake runs, so a test can start sending at once. The
 * io_context has to outlive the pair, whose sockets run on it.
 */
#pragma once

// Both ends of one real loopback TCP connection, each socket on its own strand, sealed with the
// same session keys: what a viewer and a host hold right after their handshake.

#include <memory>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "tervalo/proto/key_schedule.hpp"
#include "tervalo/proto/secure_channel.hpp"

namespace tervalo::core::test_support {

struct SecureEnd {
  // Shared with the writer and reader made from it, so a test can still close the socket after
  // giving the writer away.
  std::shared_ptr<asio::ip::tcp::socket> socket;
  // Optional because it is filled only once the sockets are connected.
  std::optional<proto::SecureWriter> writer;
  std::optional<proto::SecureReader> reader;
  asio::any_io_executor strand() { return socket->get_executor(); }
};

struct SecurePair {
  SecureEnd viewer;
  SecureEnd host;
};

inline SecurePair make_secure_pair(asio::io_context& io) {
  // Port 0 lets the system pick a free port, which local_endpoint() then reports.
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  SecurePair pair;
  pair.viewer.socket = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(io));
  pair.host.socket = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(io));
  // The blocking connect completes against the listening socket's backlog before accept is called,
  // so one thread can do both in this order.
  pair.viewer.socket->connect(acceptor.local_endpoint());
  acceptor.accept(*pair.host.socket);
  // Lets small messages leave at once instead of being held back to be joined with later ones.
  pair.viewer.socket->set_option(asio::ip::tcp::no_delay(true));
  pair.host.socket->set_option(asio::ip::tcp::no_delay(true));

  proto::SessionKeys keys;
  keys.sas_text = "123 456";
  // The viewer key counts up from 1 and the host key from 0xA0, so the two differ and a mix-up of
  // the directions would show. Both ends must be given the same pair.
  for (std::size_t i = 0; i < keys.viewer_key.size(); ++i) {
    keys.viewer_key[i] = static_cast<std::uint8_t>(i + 1);
    keys.host_key[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  auto [vw, vr] = proto::split_secure(pair.viewer.socket, keys, proto::Side::Viewer);
  auto [hw, hr] = proto::split_secure(pair.host.socket, keys, proto::Side::Host);
  pair.viewer.writer.emplace(std::move(vw));
  pair.viewer.reader.emplace(std::move(vr));
  pair.host.writer.emplace(std::move(hw));
  pair.host.reader.emplace(std::move(hr));
  return pair;
}

}  // namespace tervalo::core::test_support
