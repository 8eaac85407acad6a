#pragma once

// Everything that shapes one running relay: where it listens, what it asks of clients, what it
// offers as a self-update, and the limits that keep a hostile client from exhausting it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::server {

inline constexpr std::uint16_t DEFAULT_PORT = 21300;

// An installer offered to registered hosts.
struct UpdateOffer {
  std::uint8_t kind = 1;  // the RequestUpdate kind it answers: 1 application, 0 companion service
  std::uint64_t build = 0;
  std::shared_ptr<const proto::Bytes> installer;
  proto::Bytes sha256;     // of the whole installer
  proto::Bytes signature;  // detached Ed25519 signature over sha256
};

struct RelayLimits {
  std::size_t max_connections = 4096;   // open client connections, relayed ones included
  // Open connections from one source (an IPv4 address, an IPv6 /64) that are not yet paired, so
  // that one source cannot take every place from the rest.
  std::size_t max_connections_per_source = 256;
  std::size_t max_pending_pairs = 1024;  // viewers waiting for their host to join
  std::size_t max_request_frame = 4096;  // largest frame accepted before a connection is paired
  std::size_t outbox_capacity = 32;      // messages queued towards one host link
  std::size_t update_chunk = 64 * 1024;
  // Token bucket per source address over Register and Connect; 0 per minute disables it.
  double requests_per_minute = 120;
  double request_burst = 30;
};

struct RelayTimes {
  std::chrono::steady_clock::duration request_read = std::chrono::seconds(10);  // each read before pairing
  std::chrono::steady_clock::duration link_silence = std::chrono::seconds(65);  // a host link's longest silence
  std::chrono::steady_clock::duration join_wait = std::chrono::seconds(30);     // host's time to answer Incoming
  std::chrono::steady_clock::duration refusal_linger = std::chrono::seconds(1); // after an Error, before closing
};

struct RelayConfig {
  asio::ip::tcp::endpoint listen{asio::ip::address_v4::any(), DEFAULT_PORT};
  std::optional<std::string> access_key;  // required from Register and Connect when set
  std::optional<UpdateOffer> update;
  RelayLimits limits;
  RelayTimes times;
  unsigned threads = 4;
};

}  // namespace tervalo::server
