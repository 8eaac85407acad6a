#pragma once

// A plain blocking client for driving the relay in tests: POSIX sockets with poll() time limits, so
// that a misbehaving server fails a test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <optional>
#include <span>
#include <string>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/proto/server_link.hpp"

namespace tervalo::server::testing {

using namespace std::chrono_literals;

class TestClient {
 public:
  // Connects to 127.0.0.1:`port` from `source`, a loopback IPv4 address (127.0.0.0/8 all loops back).
  explicit TestClient(std::uint16_t port, const char* source = "127.0.0.1");
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void send(const proto::ClientMsg& msg);
  void send_raw(std::span<const std::uint8_t> bytes);
  // The next message; nullopt on end of stream, a failure or the time limit.
  std::optional<proto::ServerMsg> receive(std::chrono::milliseconds limit = 5s);
  // Exactly `count` bytes, or fewer when the stream ends or the limit passes.
  proto::Bytes receive_raw(std::size_t count, std::chrono::milliseconds limit = 10s);
  // True when the peer ends the stream within `limit` (bytes before the end are discarded).
  bool ends_within(std::chrono::milliseconds limit);
  void shutdown_send();
  std::uint16_t local_port() const;
  int native_handle() const { return fd_; }

 private:
  bool wait_readable(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
};

// Register, answer the challenge with a proof by `identity`, and return the reply to the proof.
std::optional<proto::ServerMsg> register_host(TestClient& client, const proto::Identity& identity,
                                              std::optional<std::string> access_key = std::nullopt);
proto::client::Register register_request(const proto::Identity& identity,
                                         std::optional<std::string> access_key = std::nullopt);
proto::Identity random_identity();

// A new folder under the temporary directory, unique to this process and name.
std::filesystem::path unique_temp_dir(std::string_view name);

}  // namespace tervalo::server::testing
