#pragma once

// A server that says exactly what a test tells it to, for the behaviours the real relay never shows
// (silence after registration, replies that never come, chosen update offers). Blocking POSIX
// sockets with time limits; one accepted connection at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/server_link.hpp"

namespace tervalo::core::testing {

using namespace std::chrono_literals;

class ScriptedConnection {
 public:
  explicit ScriptedConnection(int fd) : fd_(fd) {}
  ~ScriptedConnection();
  ScriptedConnection(const ScriptedConnection&) = delete;
  ScriptedConnection& operator=(const ScriptedConnection&) = delete;

  // The next client message; nullopt at end of stream, on a failure or after `limit`.
  std::optional<proto::ClientMsg> receive(std::chrono::milliseconds limit = 5s);
  void send(const proto::ServerMsg& msg);
  void send_raw(const proto::Bytes& bytes);
  // True when the client ends the stream within `limit`.
  bool ends_within(std::chrono::milliseconds limit);

 private:
  int fd_;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection; nullptr after `limit`.
  std::unique_ptr<ScriptedConnection> accept(std::chrono::milliseconds limit = 5s);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Plays the server's part of a registration: Register, Challenge, Proof, Registered{id}.
bool accept_registration(ScriptedConnection& connection, std::uint64_t id);

}  // namespace tervalo::core::testing
