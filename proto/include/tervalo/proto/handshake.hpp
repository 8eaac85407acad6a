/*
 * Models the key agreement between viewer and host as plain values, gathered in one variant that
 * encode_handshake and decode_handshake carry. The structs accept byte strings of any length;
 * spake_finish and check_confirm_mac refuse wrong ones.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::proto {

enum class AuthKind : std::uint8_t { OneTimePassword, PermanentPassword, Approval };
enum class AuthFailReason : std::uint8_t { WrongPassword, Locked, NotAllowed, BadVersion };

namespace handshake {

// Being the first alternative, this is what a default-built Handshake holds, with version 0.
struct ClientHello {
  std::uint32_t version = 0;
  AuthKind auth = AuthKind::OneTimePassword;
  std::string viewer_name;
  Bytes spake;
  bool operator==(const ClientHello&) const = default;
};
struct HostHello {
  std::uint32_t version = 0;
  Bytes spake;
  bool operator==(const HostHello&) const = default;
};
struct Confirm {
  Bytes mac;
  bool operator==(const Confirm&) const = default;
};
struct AuthFailed {
  AuthFailReason reason = AuthFailReason::WrongPassword;
  bool operator==(const AuthFailed&) const = default;
};

}  // namespace handshake

// The variant index is the wire tag.
using Handshake = std::variant<handshake::ClientHello, handshake::HostHello, handshake::Confirm, handshake::AuthFailed>;

}  // namespace tervalo::proto
