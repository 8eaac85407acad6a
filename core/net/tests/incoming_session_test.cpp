/*
 * Runs the host's side of one incoming session against a real relay or a scripted server and
 * checks the log line it ends with. Two tests call incoming_session directly, without a server
 * link; the last one goes the whole way from a registered link through a paired viewer to the
 * default session.
 */
#include <gtest/gtest.h>

#include "tervalo/testing/log_capture.hpp"

#include <algorithm>
#include <thread>

#include "link_harness.hpp"
#include "relay_test_client.hpp"
#include "scripted_server.hpp"
#include "tervalo/core/host_log.hpp"

namespace tervalo::core::testing {
namespace {

using Viewer = server::testing::TestClient;

// The host side's log lines while a test runs.
struct HostLogCapture : tervalo::testing::LogCapture {
  HostLogCapture() : tervalo::testing::LogCapture(host_log()) {}
};

TEST_F(LinkHarness, AJoinTheRelayRefusesEndsInOneDebugLine) {
  HostLogCapture log;
  auto relay = start_relay();
  make_host(address_of(relay->local_endpoint().port()));
  // The relay never issued this 32-byte token, so it refuses the Join.
  runtime.block_on(incoming_session(shared, proto::Bytes(32, 1), "127.0.0.1:1", fast_timings(), {}));
  EXPECT_TRUE(log.line_starting("sesión terminada con error: token desconocido, caducado o ya usado"));
  EXPECT_FALSE(next_event(100ms).has_value());  // no event, nothing else
}

TEST_F(LinkHarness, AJoinReplyThatNeverComesEndsAtTheReplyLimit) {
  HostLogCapture log;
  ScriptedServer server;
  make_host(address_of(server.port()));
  auto timings = fast_timings();
  // The server needs a thread of its own, since block_on holds the test thread until the session
  // ends.
  std::thread quiet_server([&] {
    auto connection = server.accept();
    if (connection) connection->receive();  // the Join, never answered
    // Keeps the connection open past the 500 ms reply limit, so that the limit ends the session
    // and not a close.
    std::this_thread::sleep_for(1s);
  });
  const auto start = Clock::now();
  runtime.block_on(incoming_session(shared, proto::Bytes(32, 1), "x", timings, {}));
  // Nine tenths of 500 ms, that is 450 ms, leaves room for timer differences.
  EXPECT_GE(Clock::now() - start, timings.reply_limit * 9 / 10);
  EXPECT_TRUE(log.line_starting("sesión terminada con error: el servidor no responde"));
  quiet_server.join();
}

TEST_F(LinkHarness, WithoutARunnerAPairedConnectionGoesToTheHostSession) {
  HostLogCapture log;
  auto relay = start_relay();
  const auto port = relay->local_endpoint().port();
  make_host(address_of(port));
  start_link();
  ASSERT_EQ(next_online(), own_id());
  auto viewer = std::make_unique<Viewer>(port);
  viewer->send(proto::client::Connect{proto::PROTOCOL_VERSION, own_id(), std::nullopt});
  auto paired = viewer->receive();
  ASSERT_TRUE(paired && std::holds_alternative<proto::server::Paired>(*paired));
  // A well-formed frame: a length of 1 in four bytes, then one payload byte.
  viewer->send_raw(proto::Bytes{0, 0, 0, 1, 0x7f});  // no handshake message: the session refuses it
  viewer.reset();
  EXPECT_TRUE(log.line_starting("sesión terminada con error: "));
}

}  // namespace
}  // namespace tervalo::core::testing
