/*
 * Implements the blocking client and the handshake helpers that the relay tests share. A message
 * travels as a four-byte big-endian length followed by its encoded payload; send builds such a
 * frame, and receive reads the length and then that many bytes. Reads go through wait_readable,
 * which polls against a fixed deadline, so a stalled relay ends in an empty or short result and
 * not in a hang. Connection failures throw from the constructor, whereas later send and receive
 * failures show up as missing replies.
 */
#include "relay_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/messages.hpp"

namespace tervalo::server::testing {

TestClient::TestClient(std::uint16_t port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Binding before connecting fixes the source address the relay sees. The port in from stays 0,
  // so the system picks a free one.
  if (fd_ < 0 || ::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
    throw std::runtime_error("bind to the source address failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect to relay failed");
  // Turns off Nagle's algorithm, so a small frame is not held back until earlier data has been
  // acknowledged.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

void TestClient::send_raw(std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE would
    // end the whole test program.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void TestClient::send(const proto::ClientMsg& msg) {
  const proto::Bytes payload = proto::encode_client_msg(msg);
  // Most significant byte first: a payload of 300 bytes gets the prefix 00 00 01 2c.
  proto::Bytes frame{static_cast<std::uint8_t>(payload.size() >> 24), static_cast<std::uint8_t>(payload.size() >> 16),
                     static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  send_raw(frame);
}

bool TestClient::wait_readable(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A hang-up or socket error also counts as readable, and the recv that follows then reports it.
  // A timeout gives 0 and a failed poll gives -1, and both return false.
  return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

proto::Bytes TestClient::receive_raw(std::size_t count, std::chrono::milliseconds limit) {
  // The deadline is set once for the whole read, so a peer that sends byte by byte cannot stretch
  // the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  proto::Bytes out(count);
  std::size_t got = 0;
  while (got < count && wait_readable(deadline)) {
    const ssize_t n = ::recv(fd_, out.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<proto::ServerMsg> TestClient::receive(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto header = receive_raw(4, limit);
  if (header.size() != 4) return std::nullopt;
  // Each byte is widened before the shift, because header[0] << 24 as an int could reach the sign
  // bit. The bytes 00 00 03 e8 give 1000.
  const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
  // Header and payload share one limit: if the header takes 2 s of a 5 s limit, about 3 s remain
  // for the payload.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto payload = receive_raw(length, std::max(left, 1ms));
  if (payload.size() != length) return std::nullopt;
  auto msg = proto::decode_server_msg(payload);
  if (!msg) return std::nullopt;
  return *msg;
}

bool TestClient::ends_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t sink[4096];
  while (wait_readable(deadline)) {
    const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    // Zero is an orderly close and a negative value is an error such as a reset; both count as the
    // end.
    if (n <= 0) return true;
  }
  return false;
}

// Closes just the sending direction, so replies can still be read.
void TestClient::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

std::uint16_t TestClient::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

proto::Identity random_identity() {
  proto::crypto::Key32 seed{};
  proto::crypto::random_bytes(seed);
  return proto::identity_from_seed(seed);
}

proto::client::Register register_request(const proto::Identity& identity, std::optional<std::string> access_key) {
  proto::client::Register reg;
  reg.version = proto::PROTOCOL_VERSION;
  reg.public_key.assign(identity.public_key.begin(), identity.public_key.end());
  reg.access_key = std::move(access_key);
  reg.hostname = "equipo-prueba";
  reg.os = "Linux";
  reg.app_version = "0.1.0";
  return reg;
}

std::optional<proto::ServerMsg> register_host(TestClient& client, const proto::Identity& identity,
                                              std::optional<std::string> access_key) {
  client.send(register_request(identity, std::move(access_key)));
  auto challenge = client.receive();
  // A relay may refuse before it sends a challenge, for instance over a wrong access key. That
  // reply, or nullopt, goes back to the caller as the result.
  if (!challenge || !std::holds_alternative<proto::server::Challenge>(*challenge)) return challenge;
  const auto& nonce = std::get<proto::server::Challenge>(*challenge).nonce;
  client.send(proto::client::Proof{proto::sign_registration(identity, nonce)});
  return client.receive();
}

std::filesystem::path unique_temp_dir(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tervalo-relay-" + std::string(name) + "-" + std::to_string(::getpid()));
  // Process IDs are reused, so a folder left by an earlier run could carry the same name; it is
  // emptied before use.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tervalo::server::testing
