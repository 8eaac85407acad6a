#pragma once

// Why a viewer connection attempt failed. The user reads display() unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/wire_error.hpp"

namespace tervalo::core {

class ConnectError {
 public:
  // In this order; Unreachable and Other carry a text.
  enum class Kind : std::uint8_t {
    Unreachable,
    BadAccessKey,
    TargetOffline,
    NoAnswer,
    WrongPasswordGiven,
    TooManyAttempts,
    ModeNotAllowed,
    Refused,
    IncompatibleVersion,
    Other,
  };

  static ConnectError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
  static ConnectError other(std::string text) { return {Kind::Other, std::move(text)}; }
  // A variant that carries no text.
  static ConnectError of(Kind kind) { return {kind, {}}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;

  bool operator==(const ConnectError&) const = default;

 private:
  ConnectError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// Other, carrying the wire error's display text.
ConnectError connect_error_from_wire(const proto::WireError& error);

// The server's refusal of a pairing request: four codes have their own variant (the server's text is
// then discarded); the rest are Unreachable with the server's text.
ConnectError connect_error_from_server(proto::ServerErrorCode code, std::string message);

}  // namespace tervalo::core
