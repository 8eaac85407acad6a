/*
 * Takes a viewer and a host through pairing on a running relay. The viewer sends Connect, the
 * host's link receives Incoming with a token, the host sends Join with that token on a second
 * connection, and both ends get Paired; after that the relay passes raw bytes between them.
 * PairingTest keeps a registered host's link open, announce runs the exchange up to Incoming, and
 * paired completes it. Other tests break the sequence by leaving, staying silent or reusing a
 * token, and check the error that follows.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "relay_fixture.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::server::testing {
namespace {

using proto::ServerErrorCode;

// The two ends of one session. host_session is the connection that sent the Join, not the host's
// link.
struct Pair {
  std::unique_ptr<TestClient> viewer;
  std::unique_ptr<TestClient> host_session;
};

class PairingTest : public RelayTest {
 protected:
  void SetUp() override {
    // Has to come first: registering a host needs the relay that the base class sets up.
    RelayTest::SetUp();
    link = registered_host(identity);
  }

  // Connect as a viewer and return the Incoming the host link receives.
  proto::server::Incoming announce(TestClient& viewer) {
    viewer.send(connect_request(id));
    auto incoming = link->receive();
    EXPECT_NE(as<proto::server::Incoming>(incoming), nullptr);
    // A failed EXPECT does not stop this helper, so with no reply it returns an empty Incoming
    // instead of reading an empty result.
    return incoming ? std::get<proto::server::Incoming>(*incoming) : proto::server::Incoming{};
  }

  Pair paired() {
    Pair pair{std::make_unique<TestClient>(port), std::make_unique<TestClient>(port)};
    auto incoming = announce(*pair.viewer);
    pair.host_session->send(proto::client::Join{incoming.token});
    EXPECT_NE(as<proto::server::Paired>(pair.host_session->receive()), nullptr);
    EXPECT_NE(as<proto::server::Paired>(pair.viewer->receive()), nullptr);
    return pair;
  }

  const proto::Identity identity = random_identity();
  // Computed from identity, so it must stay declared after it.
  const std::uint64_t id = proto::device_id(identity.public_key);
  std::unique_ptr<TestClient> link;
};

proto::Bytes random_payload(std::size_t size) {
  proto::Bytes bytes(size);
  proto::crypto::random_bytes(bytes);
  return bytes;
}

TEST_F(PairingTest, IncomingCarriesAFreshTokenAndTheViewersAddress) {
  TestClient first(port), second(port);
  auto a = announce(first);
  auto b = announce(second);
  EXPECT_EQ(a.token.size(), 32u);
  // Both viewers asked for the same host, so tokens differ by request and not just by host.
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(a.from, fmt::format("127.0.0.1:{}", first.local_port()));
  EXPECT_EQ(b.from, fmt::format("127.0.0.1:{}", second.local_port()));
}

TEST_F(PairingTest, BytesPassUnchangedBothWaysAtOnce) {
  auto pair = paired();
  // Both sizes are odd, so no even buffer size divides them and a partial last block has to get
  // through as well.
  const auto to_host = random_payload(3 * 1024 * 1024 + 17);
  const auto to_viewer = random_payload(2 * 1024 * 1024 + 5);
  // Both sides send while the other direction is flowing, so neither can rely on the other idling.
  std::thread viewer_sends([&] { pair.viewer->send_raw(to_host); });
  std::thread host_sends([&] { pair.host_session->send_raw(to_viewer); });
  proto::Bytes at_host, at_viewer;
  // Reading must go on while the sends are running: once the buffers in between are full, a sender
  // can block until someone reads.
  std::thread host_reads([&] { at_host = pair.host_session->receive_raw(to_host.size()); });
  at_viewer = pair.viewer->receive_raw(to_viewer.size());
  viewer_sends.join();
  host_sends.join();
  host_reads.join();
  EXPECT_TRUE(at_host == to_host);
  EXPECT_TRUE(at_viewer == to_viewer);
}

TEST_F(PairingTest, AHalfCloseReachesThePeerAndTheOtherDirectionGoesOn) {
  auto pair = paired();
  const proto::Bytes last{1, 2, 3};
  pair.viewer->send_raw(last);
  pair.viewer->shutdown_send();
  EXPECT_EQ(pair.host_session->receive_raw(3), last);
  // The end has to follow the three bytes without closing the way back, which the reply below then
  // uses.
  EXPECT_TRUE(pair.host_session->ends_within(2s));

  const auto reply = random_payload(100000);
  pair.host_session->send_raw(reply);
  EXPECT_EQ(pair.viewer->receive_raw(reply.size()), reply);
  pair.host_session->shutdown_send();
  EXPECT_TRUE(pair.viewer->ends_within(2s));
}

// The reader stalls until the relay's socket towards it is full and the relay holds bytes of its
// own; the writer's end of stream then comes while those bytes still wait, and must follow them.
TEST_F(PairingTest, BytesHeldWhileTheReaderStallsArriveWholeBeforeTheEnd) {
  auto pair = paired();
  const auto payload = random_payload(16 * 1024 * 1024 + 3);
  std::thread viewer_sends([&] {
    pair.viewer->send_raw(payload);
    pair.viewer->shutdown_send();
  });
  // Leaves time for the buffers to fill before anything is read. The sender has its own thread
  // because it can block until the reading starts.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(pair.host_session->receive_raw(payload.size()) == payload);
  EXPECT_TRUE(pair.host_session->ends_within(2s));
  viewer_sends.join();
}

TEST_F(PairingTest, ClosingOneSideEndsTheOther) {
  auto pair = paired();
  pair.host_session.reset();
  EXPECT_TRUE(pair.viewer->ends_within(2s));
}

TEST_F(PairingTest, UnknownIdsAreOffline) {
  TestClient viewer(port);
  // Chooses an id that cannot be the host's: 123456789, or 987654321 if the random identity
  // happens to have the first.
  viewer.send(connect_request(id == 123456789 ? 987654321 : 123456789));
  auto reply = viewer.receive();
  EXPECT_EQ(error_code(reply), ServerErrorCode::Offline);
  EXPECT_TRUE(viewer.ends_within(2s));
}

TEST_F(PairingTest, AHostThatLeftIsOffline) {
  link.reset();
  // Gives the relay time to notice that the link is gone; a Connect sent at once could still find
  // the host registered.
  std::this_thread::sleep_for(100ms);
  TestClient viewer(port);
  viewer.send(connect_request(id));
  EXPECT_EQ(error_code(viewer.receive()), ServerErrorCode::Offline);
}

TEST_F(PairingTest, AHostThatNeverJoinsGivesTheViewerTimeoutAndTheTokenDies) {
  TestClient viewer(port);
  auto incoming = announce(viewer);
  const auto start = std::chrono::steady_clock::now();
  // Waits up to 5 s, well past the join limit, so that the relay's Timeout arrives before the
  // client gives up.
  EXPECT_EQ(error_code(viewer.receive(5s)), ServerErrorCode::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);  // join_wait is 2 s

  TestClient late(port);
  late.send(proto::client::Join{incoming.token});
  // An expired token gets the same answer as one that was never issued.
  EXPECT_EQ(error_code(late.receive()), ServerErrorCode::Protocol);
}

TEST_F(PairingTest, AViewerThatLeavesBeforeTheJoinTakesItsTokenAlong) {
  auto viewer = std::make_unique<TestClient>(port);
  auto incoming = announce(*viewer);
  viewer.reset();
  // The relay must have noticed the viewer's departure before the Join arrives.
  std::this_thread::sleep_for(100ms);
  TestClient joiner(port);
  joiner.send(proto::client::Join{incoming.token});
  EXPECT_EQ(error_code(joiner.receive()), ServerErrorCode::Protocol);
}

TEST_F(PairingTest, BytesAViewerSendsBeforePairedAreRelayedAfterIt) {
  TestClient viewer(port), host_session(port);
  auto incoming = announce(viewer);
  // Sent without waiting for Paired, so the relay gets these bytes while it still waits for the
  // Join. It must keep them in order for the host and not drop them.
  viewer.send_raw(proto::Bytes{7, 7, 7});
  std::this_thread::sleep_for(100ms);
  host_session.send(proto::client::Join{incoming.token});
  EXPECT_NE(as<proto::server::Paired>(host_session.receive()), nullptr);
  EXPECT_NE(as<proto::server::Paired>(viewer.receive()), nullptr);
  EXPECT_EQ(host_session.receive_raw(3), (proto::Bytes{7, 7, 7}));
}

TEST_F(PairingTest, ATokenPairsOnlyOnce) {
  TestClient viewer(port), first(port), second(port);
  auto incoming = announce(viewer);
  first.send(proto::client::Join{incoming.token});
  EXPECT_NE(as<proto::server::Paired>(first.receive()), nullptr);
  // The first Join has already been answered, so the token is spent. The Paired read last shows
  // that this second attempt does not disturb the viewer's pairing.
  second.send(proto::client::Join{incoming.token});
  EXPECT_EQ(error_code(second.receive()), ServerErrorCode::Protocol);
  EXPECT_NE(as<proto::server::Paired>(viewer.receive()), nullptr);
}

TEST_F(PairingTest, MadeUpTokensAreRefused) {
  // An empty token, two of the real length of 32 bytes and one that is too long: wrong length and
  // wrong content get the same answer.
  for (const auto& token : {proto::Bytes{}, proto::Bytes(32, 0), random_payload(32), random_payload(200)}) {
    TestClient joiner(port);
    joiner.send(proto::client::Join{token});
    EXPECT_EQ(error_code(joiner.receive()), ServerErrorCode::Protocol);
  }
}

TEST_F(PairingTest, TwoViewersOfOneHostArePairedSeparately) {
  auto one = paired();
  auto two = paired();
  // Each session carries a different byte, so crossed connections would show up as the wrong
  // value.
  one.viewer->send_raw(proto::Bytes{1});
  two.viewer->send_raw(proto::Bytes{2});
  EXPECT_EQ(one.host_session->receive_raw(1), proto::Bytes{1});
  EXPECT_EQ(two.host_session->receive_raw(1), proto::Bytes{2});
}

}  // namespace
}  // namespace tervalo::server::testing
