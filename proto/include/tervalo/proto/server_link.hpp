/*
 * Lists what travels between a client and the server, one variant for each direction, so a
 * function taking ClientMsg cannot be handed a server's reply by mistake. The structs are plain
 * values and check nothing themselves. Some names recur in other message families, such as Ping
 * and Pong among the session messages, and the namespaces keep them apart.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::proto {

inline constexpr std::uint32_t PROTOCOL_VERSION = 3;

namespace client {

struct Register {
  // Stays 0 until the sender sets it; the default is not PROTOCOL_VERSION.
  std::uint32_t version = 0;
  Bytes public_key;
  // No value and an empty string are different states here, and equality tells them apart.
  std::optional<std::string> access_key;
  std::string hostname;
  std::string spare_text;
  std::string os;
  std::string app_version;
  bool operator==(const Register&) const = default;
};
struct Proof {
  Bytes signature;
  bool operator==(const Proof&) const = default;
};
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Connect {
  std::uint32_t version = 0;
  std::uint64_t target = 0;
  std::optional<std::string> access_key;
  bool operator==(const Connect&) const = default;
};
struct Join {
  Bytes token;
  bool operator==(const Join&) const = default;
};
struct RequestUpdate {
  std::uint8_t kind = 0;  // 1: the application's installer, 0: the companion service's
  bool operator==(const RequestUpdate&) const = default;
};

}  // namespace client

// The variant index is the wire tag.
using ClientMsg =
    std::variant<client::Register, client::Proof, client::Ping, client::Connect, client::Join, client::RequestUpdate>;

// Values follow the order, from BadVersion at 0 to Busy at 8, so inserting an enumerator in the
// middle renumbers the later ones.
enum class ServerErrorCode : std::uint8_t {
  BadVersion,
  Unauthorized,
  BadProof,
  IdInUse,
  Offline,
  Timeout,
  RateLimited,
  Protocol,
  Busy
};

namespace server {

struct Challenge {
  Bytes nonce;
  bool operator==(const Challenge&) const = default;
};
struct Registered {
  std::uint64_t id = 0;
  bool operator==(const Registered&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
struct Incoming {
  Bytes token;
  std::string from;
  bool operator==(const Incoming&) const = default;
};
struct Paired {
  bool operator==(const Paired&) const = default;
};
struct Error {
  // The default is Protocol, value 7; a zeroed code would instead read as BadVersion.
  ServerErrorCode code = ServerErrorCode::Protocol;
  std::string message;
  bool operator==(const Error&) const = default;
};
struct LatestBuild {
  std::uint64_t service = 0;
  std::uint64_t app = 0;
  bool operator==(const LatestBuild&) const = default;
};
struct UpdateChunk {
  Bytes data;
  bool operator==(const UpdateChunk&) const = default;
};
struct UpdateEnd {
  Bytes sha256;
  Bytes signature;
  bool operator==(const UpdateEnd&) const = default;
};
struct UpdateUnavailable {
  bool operator==(const UpdateUnavailable&) const = default;
};

}  // namespace server

// The variant index is the wire tag.
using ServerMsg = std::variant<server::Challenge, server::Registered, server::Pong, server::Incoming, server::Paired,
                               server::Error, server::LatestBuild, server::UpdateChunk, server::UpdateEnd,
                               server::UpdateUnavailable>;

}  // namespace tervalo::proto
