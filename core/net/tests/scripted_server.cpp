/*
 * Implements the scripted server on plain blocking sockets, where poll guards each accept and read
 * so that no test waits forever. Messages travel as frames: a four-byte big-endian length, then
 * the encoded payload. receive turns one frame into a client message, and send does the reverse
 * through framed and send_raw. Each connection object owns its descriptor and closes it when
 * destroyed, which is how a test hangs up.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tervalo/proto/messages.hpp"

namespace tervalo::core::testing {

namespace {

// Also true at the end of the stream or on a socket error, which the following recv then reports.
// Less than a whole millisecond left counts as expired, as the cast cuts it to 0.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

// TCP may hand over a message in parts, so this reads on until n bytes are there. All parts share
// one deadline; a slow sender does not extend it.
bool read_exact(int fd, std::uint8_t* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < n) {
    if (!wait_readable(fd, deadline)) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

ScriptedConnection::~ScriptedConnection() { ::close(fd_); }

std::optional<proto::ClientMsg> ScriptedConnection::receive(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t header[4];
  if (!read_exact(fd_, header, 4, deadline)) return std::nullopt;
  // Most significant byte first: 0, 0, 1, 4 gives 256 + 4 = 260.
  const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
  // Checked before the allocation, so a garbled length cannot ask for gigabytes.
  if (length > 65536) return std::nullopt;
  proto::Bytes payload(length);
  if (length > 0 && !read_exact(fd_, payload.data(), length, deadline)) return std::nullopt;
  auto msg = proto::decode_client_msg(payload);
  if (!msg) return std::nullopt;
  return *msg;
}

void ScriptedConnection::send_raw(const proto::Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error; without it SIGPIPE would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

namespace {
// Each cast keeps the low eight bits: a payload of 300 bytes starts with 0, 0, 1, 44.
proto::Bytes framed(const proto::Bytes& payload) {
  proto::Bytes frame{static_cast<std::uint8_t>(payload.size() >> 24), static_cast<std::uint8_t>(payload.size() >> 16),
                     static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}
}  // namespace

void ScriptedConnection::send(const proto::ServerMsg& msg) { send_raw(framed(proto::encode_server_msg(msg))); }

// Data that arrives meanwhile, such as heartbeats, is read and dropped. A reset counts as an end
// just like an orderly close.
bool ScriptedConnection::ends_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t sink[4096];
  while (wait_readable(fd_, deadline)) {
    if (::recv(fd_, sink, sizeof sink, 0) <= 0) return true;
  }
  return false;
}

ScriptedServer::ScriptedServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address asks for port 0, a free one; getsockname then writes the port actually
  // chosen into addr.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("scripted server cannot listen");
  port_ = ntohs(addr.sin_port);
}

ScriptedServer::~ScriptedServer() { ::close(fd_); }

std::unique_ptr<ScriptedConnection> ScriptedServer::accept(std::chrono::milliseconds limit) {
  if (!wait_readable(fd_, std::chrono::steady_clock::now() + limit)) return nullptr;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<ScriptedConnection>(fd);
}

// Only the kinds of the two client messages are checked, not the signature in the Proof, so any id
// can be confirmed. False means that another message, or none, came.
bool accept_registration(ScriptedConnection& connection, std::uint64_t id) {
  auto reg = connection.receive();
  if (!reg || !std::holds_alternative<proto::client::Register>(*reg)) return false;
  connection.send(proto::server::Challenge{proto::Bytes(32, 9)});
  auto proof = connection.receive();
  if (!proof || !std::holds_alternative<proto::client::Proof>(*proof)) return false;
  connection.send(proto::server::Registered{id});
  return true;
}

}  // namespace tervalo::core::testing
