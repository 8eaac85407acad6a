/*
 * Exercises the limits in two ways: over real connections to a running relay, and directly on
 * RateLimiter. The relay tests send a request, or stay silent, and check the error code or the
 * close that follows. Where a test needs a low limit, it changes a copy of test_config before the
 * relay starts, so that a few connections are enough to reach it. The bucket tests that depend on
 * time pass their own time points to allow, so an hour's refill takes no waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "relay_fixture.hpp"
#include "tervalo/server/rate_limiter.hpp"

namespace tervalo::server::testing {
namespace {

using proto::ServerErrorCode;

TEST(RelayRateLimit, RegistrationsAndConnectsShareOneBucketPerAddress) {
  auto config = test_config();
  config.limits.requests_per_minute = 1;
  config.limits.request_burst = 3;
  auto relay = RelayServer::start(config);
  ASSERT_TRUE(relay.has_value());
  const auto port = (*relay)->local_endpoint().port();

  TestClient a(port), b(port), c(port), d(port);
  EXPECT_NE(as<proto::server::Registered>(register_host(a, random_identity())), nullptr);
  EXPECT_NE(as<proto::server::Registered>(register_host(b, random_identity())), nullptr);
  // Takes the third and last token of the burst, although the answer is Offline. At one request a
  // minute no whole token comes back while the test runs, so the fourth request is refused.
  c.send(connect_request(123456789));
  EXPECT_EQ(error_code(c.receive()), ServerErrorCode::Offline);
  d.send(register_request(random_identity()));
  EXPECT_EQ(error_code(d.receive()), ServerErrorCode::RateLimited);
}

TEST(RelayConnectionCap, ConnectionsBeyondTheCapAreToldBusy) {
  auto config = test_config();
  config.limits.max_connections = 2;
  auto relay = RelayServer::start(config);
  ASSERT_TRUE(relay.has_value());
  const auto port = (*relay)->local_endpoint().port();

  TestClient a(port), b(port);
  EXPECT_NE(as<proto::server::Registered>(register_host(a, random_identity())), nullptr);
  EXPECT_NE(as<proto::server::Registered>(register_host(b, random_identity())), nullptr);
  {
    TestClient c(port);
    c.send(register_request(random_identity()));
    EXPECT_EQ(error_code(c.receive()), ServerErrorCode::Busy);
  }
  // A freed place can be taken again.
  a.shutdown_send();
  EXPECT_TRUE(a.ends_within(2s));
  // The client can see the end of the connection before the relay has given its place back, hence
  // the pause.
  std::this_thread::sleep_for(100ms);
  TestClient e(port);
  EXPECT_NE(as<proto::server::Registered>(register_host(e, random_identity())), nullptr);
}

TEST_F(RelayTest, OneSourceHoldingItsShareCannotShutOutAnother) {
  auto config = test_config();
  config.limits.max_connections = 8;
  config.limits.max_connections_per_source = 4;
  config.times.request_read = 30s;  // the idle connections stay for the whole test
  start(config);

  // 127.0.0.1 tries to take every place with connections that say nothing.
  std::vector<std::unique_ptr<TestClient>> idle;
  // Eight attempts from one source: four fill its share and the other four are turned away, which
  // leaves four of the eight places for others.
  for (std::size_t i = 0; i < config.limits.max_connections; ++i) idle.push_back(std::make_unique<TestClient>(port));
  // Busy arrives although this client sent nothing, so the count is checked without waiting for a
  // request.
  EXPECT_EQ(error_code(idle.back()->receive()), ServerErrorCode::Busy);

  // Another loopback address is another source, because IPv4 addresses are counted whole.
  TestClient host(port, "127.0.0.2");
  EXPECT_NE(as<proto::server::Registered>(register_host(host, random_identity())), nullptr);
  TestClient viewer(port, "127.0.0.2");
  viewer.send(connect_request(123456789));
  // Offline rather than Busy shows that the request was let in and its id looked up.
  EXPECT_EQ(error_code(viewer.receive()), ServerErrorCode::Offline);
}

TEST_F(RelayTest, PairedConnectionsNoLongerCountAgainstTheirSource) {
  auto config = test_config();
  config.limits.max_connections_per_source = 3;
  start(config);
  const auto identity = random_identity();
  auto link = registered_host(identity);
  // Together with the link these make three connections, exactly the limit.
  TestClient viewer(port), joining(port);
  viewer.send(connect_request(proto::device_id(identity.public_key)));
  const auto incoming = link->receive();
  ASSERT_NE(as<proto::server::Incoming>(incoming), nullptr);
  joining.send(proto::client::Join{std::get<proto::server::Incoming>(*incoming).token});
  ASSERT_NE(as<proto::server::Paired>(joining.receive()), nullptr);
  // New connections are opened only after both ends have heard Paired, by which time their places
  // must be free.
  ASSERT_NE(as<proto::server::Paired>(viewer.receive()), nullptr);

  // The pair is out of the count, the link is not: two more places, then Busy.
  TestClient second(port), third(port), fourth(port);
  // fourth is declared last and so connects last, which makes it the one over the limit.
  EXPECT_EQ(error_code(fourth.receive()), ServerErrorCode::Busy);
  second.send(connect_request(123456789));
  EXPECT_EQ(error_code(second.receive()), ServerErrorCode::Offline);
}

TEST_F(RelayTest, RequestsThatAreNotProtocolAreRefused) {
  struct Case {
    const char* name;
    proto::Bytes bytes;
  };
  // The first case sends no payload, so it must be refused on its announced size alone. Ping and
  // Proof are real messages, but not ones that serve_connection dispatches, so they end in its
  // final refuse.
  const Case cases[] = {
      {"frame larger than any request", {0x00, 0x10, 0x00, 0x00}},
      {"unknown message tag", {0x00, 0x00, 0x00, 0x01, 0x09}},
      {"Ping before registration", {0x00, 0x00, 0x00, 0x01, 0x02}},
      {"Proof before registration", {0x00, 0x00, 0x00, 0x02, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port);
    client.send_raw(c.bytes);
    EXPECT_EQ(error_code(client.receive()), ServerErrorCode::Protocol);
    // refuse ends its sending direction after the Error, so the client sees the end without having
    // to close first.
    EXPECT_TRUE(client.ends_within(2s));
  }
}

TEST_F(RelayTest, AConnectionThatSaysNothingIsClosedAfterTheReadLimit) {
  TestClient idle(port);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.ends_within(5s));
  // The lower bound rules out an immediate close. It sits below the limit because the clock starts
  // only after the client has connected.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);  // request_read is 2 s
}

TEST_F(RelayTest, AHostThatNeverAnswersTheChallengeIsClosedAfterTheReadLimit) {
  TestClient host(port);
  host.send(register_request(random_identity()));
  // The Challenge proves that the first read succeeded, so the close that follows belongs to the
  // wait for the proof.
  ASSERT_NE(as<proto::server::Challenge>(host.receive()), nullptr);
  EXPECT_TRUE(host.ends_within(5s));
}

TEST(RateLimiterBuckets, RefillWithTimeAndStayPerAddress) {
  using clock = RateLimiter::clock;
  RateLimiter limiter(60, 2);  // one a second, two at once
  const auto t0 = clock::now();
  const auto a = asio::ip::make_address("192.0.2.1");
  const auto b = asio::ip::make_address("2001:db8::1");
  EXPECT_TRUE(limiter.allow(a, t0));
  EXPECT_TRUE(limiter.allow(a, t0));
  EXPECT_FALSE(limiter.allow(a, t0));
  EXPECT_TRUE(limiter.allow(b, t0));
  // After 900 ms only 0.9 of a token is back, so this is refused. The refusal must not discard
  // that fraction: at 1100 ms it has grown to 1.1 and the next call passes.
  EXPECT_FALSE(limiter.allow(a, t0 + std::chrono::milliseconds(900)));
  EXPECT_TRUE(limiter.allow(a, t0 + std::chrono::milliseconds(1100)));
  // A long pause refills to the burst, never beyond.
  const auto later = t0 + std::chrono::hours(1);
  EXPECT_TRUE(limiter.allow(a, later));
  EXPECT_TRUE(limiter.allow(a, later));
  EXPECT_FALSE(limiter.allow(a, later));
}

TEST(RateLimiterBuckets, ABoundedTableForgetsFullBucketsAndRefusesWhenNoneIs) {
  using clock = RateLimiter::clock;
  RateLimiter limiter(60, 1, 2);
  const auto t0 = clock::now();
  const auto a = asio::ip::make_address("192.0.2.1"), b = asio::ip::make_address("192.0.2.2"),
             c = asio::ip::make_address("192.0.2.3");
  EXPECT_TRUE(limiter.allow(a, t0));
  EXPECT_TRUE(limiter.allow(b, t0));
  EXPECT_FALSE(limiter.allow(c, t0));  // both tracked buckets are empty: nothing may be forgotten
  // Two seconds refill both older buckets to their burst of 1. A full bucket behaves like a new
  // one, so it can be dropped to make room for c.
  EXPECT_TRUE(limiter.allow(c, t0 + std::chrono::seconds(2)));
}

TEST(RateLimiterBuckets, OneIPv6NetworkSharesABucketAndMappedIPv4IsIPv4) {
  using clock = RateLimiter::clock;
  const auto t0 = clock::now();
  // The first pair differs only in the low 64 bits, the second in the network part above them.
  const struct {
    const char* first;
    const char* second;
    bool shared;
  } cases[] = {
      {"2001:db8:0:1::1", "2001:db8:0:1:ffff:ffff:ffff:ffff", true},
      {"2001:db8:0:1::1", "2001:db8:0:2::1", false},
      {"::ffff:192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
  };
  for (const auto& c : cases) {
    // A new limiter with a burst of one for each case: the second address passes only if it has a
    // bucket of its own.
    RateLimiter limiter(60, 1);
    EXPECT_TRUE(limiter.allow(asio::ip::make_address(c.first), t0)) << c.first;
    EXPECT_EQ(limiter.allow(asio::ip::make_address(c.second), t0), !c.shared) << c.first << " " << c.second;
  }
}

TEST(RateLimiterBuckets, ZeroPerMinuteAllowsEverything) {
  // With a burst of 1 the second call would soon be refused if a rate of zero did not switch the
  // limit off.
  RateLimiter limiter(0, 1);
  const auto a = asio::ip::make_address("192.0.2.1");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limiter.allow(a));
}

}  // namespace
}  // namespace tervalo::server::testing
