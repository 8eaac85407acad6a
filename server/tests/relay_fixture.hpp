/*
 * Shared base for tests that run the relay inside the test process. The fixture starts a relay
 * before each test and keeps it together with its port; a derived fixture can override SetUp and
 * call start later with its own configuration. The free helpers unpack replies and build requests.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "relay_test_client.hpp"
#include "tervalo/server/relay_server.hpp"

namespace tervalo::server::testing {

// A relay on 127.0.0.1 and a free port, with time limits short enough for tests and no rate limit.
inline RelayConfig test_config() {
  RelayConfig config;
  config.listen = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0);
  config.threads = 2;
  config.limits.requests_per_minute = 0;
  config.times.request_read = 2s;
  config.times.join_wait = 2s;
  config.times.refusal_linger = 200ms;
  return config;
}

class RelayTest : public ::testing::Test {
 protected:
  void start(RelayConfig config = test_config()) {
    auto started = RelayServer::start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error();
    relay = std::move(*started);
    // The configuration asks for port 0, so the real port is known only after the relay has bound
    // it.
    port = relay->local_endpoint().port();
  }
  void SetUp() override { start(); }

  // A host registered with `identity`; fails the test when registration does not succeed.
  std::unique_ptr<TestClient> registered_host(const proto::Identity& identity) {
    auto host = std::make_unique<TestClient>(port);
    auto reply = register_host(*host, identity);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the host is returned even
    // after a failure.
    EXPECT_TRUE(reply && std::holds_alternative<proto::server::Registered>(*reply));
    return host;
  }

  std::unique_ptr<RelayServer> relay;
  std::uint16_t port = 0;
};

// The pointer refers into msg. Passing a temporary is fine within one expression, but a pointer
// that is kept needs a named optional behind it.
template <class M>
const M* as(const std::optional<proto::ServerMsg>& msg) {
  return msg ? std::get_if<M>(&*msg) : nullptr;
}

// A missing message and a message of another type both give nullopt, which equals no error code,
// so comparisons fail in either case.
inline std::optional<proto::ServerErrorCode> error_code(const std::optional<proto::ServerMsg>& msg) {
  if (const auto* error = as<proto::server::Error>(msg)) return error->code;
  return std::nullopt;
}

inline proto::client::Connect connect_request(std::uint64_t target, std::optional<std::string> key = std::nullopt) {
  return proto::client::Connect{proto::PROTOCOL_VERSION, target, std::move(key)};
}

}  // namespace tervalo::server::testing
