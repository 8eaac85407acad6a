#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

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
class HostLogCapture {
 public:
  HostLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), level_(host_log()->level()) {
    sink_->set_pattern("%v");
    host_log()->sinks().push_back(sink_);
    host_log()->set_level(spdlog::level::debug);
  }
  ~HostLogCapture() {
    auto& sinks = host_log()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    host_log()->set_level(level_);
  }
  // Waits up to `limit` for a line starting with `prefix`.
  std::optional<std::string> line_starting(std::string_view prefix, Clock::duration limit = 3s) {
    const auto deadline = Clock::now() + limit;
    do {
      for (const auto& line : sink_->last_formatted())
        if (line.rfind(prefix, 0) == 0) return line;
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

TEST_F(LinkHarness, AJoinTheRelayRefusesEndsInOneDebugLine) {
  HostLogCapture log;
  auto relay = start_relay();
  make_host(address_of(relay->local_endpoint().port()));
  runtime.block_on(incoming_session(shared, proto::Bytes(32, 1), "127.0.0.1:1", fast_timings(), {}));
  EXPECT_TRUE(log.line_starting("sesión terminada con error: token desconocido, caducado o ya usado"));
  EXPECT_FALSE(next_event(100ms).has_value());  // no event, nothing else
}

TEST_F(LinkHarness, AJoinReplyThatNeverComesEndsAtTheReplyLimit) {
  HostLogCapture log;
  ScriptedServer server;
  make_host(address_of(server.port()));
  auto timings = fast_timings();
  std::thread quiet_server([&] {
    auto connection = server.accept();
    if (connection) connection->receive();  // the Join, never answered
    std::this_thread::sleep_for(1s);
  });
  const auto start = Clock::now();
  runtime.block_on(incoming_session(shared, proto::Bytes(32, 1), "x", timings, {}));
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
  viewer->send_raw(proto::Bytes{0, 0, 0, 1, 0x7f});  // no handshake message: the session refuses it
  viewer.reset();
  EXPECT_TRUE(log.line_starting("sesión terminada con error: "));
}

}  // namespace
}  // namespace tervalo::core::testing
