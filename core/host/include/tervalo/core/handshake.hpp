#pragma once

// The two state machines that open a peer session over plain frames of Handshake messages: the
// host's answers one viewer connection, the viewer's runs after the server has paired it. Each read
// has its own deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tervalo/core/auth_failure_log.hpp"
#include "tervalo/core/host_config.hpp"
#include "tervalo/proto/handshake.hpp"
#include "tervalo/proto/key_schedule.hpp"

namespace tervalo::core {

inline constexpr std::chrono::milliseconds HANDSHAKE_TIMEOUT{30000};
inline constexpr unsigned MAX_AUTH_ATTEMPTS = 2;
inline constexpr std::size_t MAX_VIEWER_NAME_CHARS = 64;

// What the host handshake needs from the host's shared state.
struct HostHandshakeContext {
  std::function<HostConfig()> config_snapshot;
  AuthFailureLog& auth_failures;
  // Raised on a lock-out refusal and after both attempts failed.
  std::function<void(std::string viewer, std::string from, proto::AuthFailReason reason)> auth_failed;
  std::string from;
  std::chrono::milliseconds read_timeout = HANDSHAKE_TIMEOUT;
};

struct HostHandshakeSuccess {
  proto::SessionKeys keys;
  proto::AuthKind auth = proto::AuthKind::OneTimePassword;
  std::string viewer_name;
};

// Error: the text the caller logs.
asio::awaitable<std::expected<HostHandshakeSuccess, std::string>> host_handshake(asio::ip::tcp::socket& socket,
                                                                                 const HostHandshakeContext& context);

// Why a viewer handshake failed, in the terms the viewer connection reports to the user.
struct ViewerHandshakeError {
  enum class Kind : std::uint8_t { NoAnswer, WrongPasswordGiven, TooManyAttempts, ModeNotAllowed, IncompatibleVersion, Other };
  Kind kind = Kind::Other;
  std::string text;  // for Other only

  bool operator==(const ViewerHandshakeError&) const = default;
};

struct ViewerCredentials {
  std::string password;       // as typed; empty asks for approval
  std::uint64_t target_id = 0;  // salts the permanent-password verifier
  std::string viewer_name;    // this computer's name
  std::chrono::milliseconds read_timeout = HANDSHAKE_TIMEOUT;
};

struct ViewerHandshakeSuccess {
  proto::SessionKeys keys;
  proto::AuthKind auth = proto::AuthKind::OneTimePassword;
};

asio::awaitable<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> viewer_handshake(
    asio::ip::tcp::socket& socket, const ViewerCredentials& credentials);

}  // namespace tervalo::core
