/*
 * Drives a relay inside the test process over loopback sockets to pin down who may claim a device
 * ID. A host sends Register, signs the nonce from the Challenge it gets back and is answered with
 * Registered; the tests break that exchange at different points and check which error code comes
 * back. The later ones look at a link after registration: replacement, heartbeats, silence and
 * shutdown. Two tests need their own configuration and start the relay themselves, while the
 * others get a fresh one from the fixture.
 */
#include <gtest/gtest.h>

#include <thread>

#include "relay_fixture.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::server::testing {
namespace {

using proto::ServerErrorCode;

// Walks the handshake message by message instead of calling register_host, which would hide the
// Challenge that is checked here.
TEST_F(RelayTest, RegistrationAnswersChallengeThenRegisteredWithTheDeviceId) {
  const auto identity = random_identity();
  TestClient host(port);
  host.send(register_request(identity));
  auto challenge = host.receive();
  ASSERT_NE(as<proto::server::Challenge>(challenge), nullptr);
  const auto nonce = as<proto::server::Challenge>(challenge)->nonce;
  EXPECT_EQ(nonce.size(), 32u);
  host.send(proto::client::Proof{proto::sign_registration(identity, nonce)});
  auto registered = host.receive();
  ASSERT_NE(as<proto::server::Registered>(registered), nullptr);
  // The ID is a function of the public key, so the test can compute the expected value without
  // asking the relay.
  EXPECT_EQ(as<proto::server::Registered>(registered)->id, proto::device_id(identity.public_key));
  // No update is offered by this relay, so nothing else follows.
  EXPECT_FALSE(host.receive(200ms).has_value());
}

// Both links use the same identity and are open together, so the nonce has to differ per link and
// not just per key. A repeated nonce would let a proof made for one link be replayed on another.
TEST_F(RelayTest, EveryRegistrationGetsAFreshNonce) {
  const auto identity = random_identity();
  TestClient first(port), second(port);
  first.send(register_request(identity));
  second.send(register_request(identity));
  auto a = first.receive(), b = second.receive();
  ASSERT_TRUE(as<proto::server::Challenge>(a) && as<proto::server::Challenge>(b));
  EXPECT_NE(as<proto::server::Challenge>(a)->nonce, as<proto::server::Challenge>(b)->nonce);
}

TEST(RelayAccessKey, RegisterAndConnectNeedTheConfiguredKey) {
  // A server_key of nullopt configures a relay without an access key; a client_key of nullopt
  // leaves the key out of the request.
  struct Case {
    std::optional<std::string> server_key;
    std::optional<std::string> client_key;
    bool accepted;
  };
  // A relay without a key accepts clients whether or not they send one. With a key set, the match
  // must be exact: a missing key, a change of case and a key that is one character short (12 of
  // 13) are refused.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "cualquiera", true},
      {"Cl4veDeAcceso", "Cl4veDeAcceso", true},
      {"Cl4veDeAcceso", std::nullopt, false},
      {"Cl4veDeAcceso", "cl4vedeacceso", false},
      {"Cl4veDeAcceso", "Cl4veDeAcces", false},
      {"Cl4veDeAcceso", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_key.value_or("(sin clave)") + " / " + c.client_key.value_or("(sin clave)"));
    auto config = test_config();
    config.access_key = c.server_key;
    // The key is part of the start configuration, so each case needs its own relay. The clients
    // below are declared after it and are therefore destroyed before it.
    auto relay = RelayServer::start(config);
    ASSERT_TRUE(relay.has_value());
    const auto port = (*relay)->local_endpoint().port();

    const auto identity = random_identity();
    TestClient host(port);
    auto reply = register_host(host, identity, c.client_key);
    if (c.accepted) {
      EXPECT_NE(as<proto::server::Registered>(reply), nullptr);
    } else {
      EXPECT_EQ(error_code(reply), ServerErrorCode::Unauthorized);
      EXPECT_TRUE(host.ends_within(2s));
    }

    TestClient viewer(port);
    // On success the viewer's request shows up at the host as Incoming, which is why the host is
    // read there. On refusal the ID was never registered, yet the answer must be Unauthorized and
    // not Offline, so the key has to be judged before the target is looked up.
    viewer.send(connect_request(proto::device_id(identity.public_key), c.client_key));
    if (c.accepted) EXPECT_NE(as<proto::server::Incoming>(host.receive()), nullptr);
    else EXPECT_EQ(error_code(viewer.receive()), ServerErrorCode::Unauthorized);
  }
}

TEST_F(RelayTest, ProofsThatDoNotProveTheKeyAreRefused) {
  const auto identity = random_identity();
  const auto stranger = random_identity();
  struct Case {
    const char* name;
    // Builds the proof from the nonce of the current link, because each case runs its own
    // handshake and gets a new nonce.
    std::function<proto::Bytes(const proto::Bytes& nonce)> signature;
  };
  const Case cases[] = {
      {"signed by another key", [&](const proto::Bytes& n) { return proto::sign_registration(stranger, n); }},
      {"nonce signed without the label",
       [&](const proto::Bytes& n) {
         // A valid signature by the right key, but over the bare nonce. It must fail, since
         // sign_registration signs the nonce together with a label.
         auto sig = proto::crypto::ed25519_sign(identity.seed, n);
         return proto::Bytes(sig.begin(), sig.end());
       }},
      {"another nonce", [&](const proto::Bytes&) { return proto::sign_registration(identity, proto::Bytes(32, 7)); }},
      {"truncated", [&](const proto::Bytes& n) {
         auto sig = proto::sign_registration(identity, n);
         sig.pop_back();
         return sig;
       }},
      {"empty", [](const proto::Bytes&) { return proto::Bytes{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient host(port);
    host.send(register_request(identity));
    auto challenge = host.receive();
    ASSERT_NE(as<proto::server::Challenge>(challenge), nullptr);
    host.send(proto::client::Proof{c.signature(as<proto::server::Challenge>(challenge)->nonce)});
    EXPECT_EQ(error_code(host.receive()), ServerErrorCode::BadProof);
    EXPECT_TRUE(host.ends_within(2s));
  }
  // None of them registered the ID.
  TestClient viewer(port);
  // Offline is the answer for an ID with no registered host, so one query after the loop covers
  // the five refused proofs.
  viewer.send(connect_request(proto::device_id(identity.public_key)));
  EXPECT_EQ(error_code(viewer.receive()), ServerErrorCode::Offline);
}

TEST_F(RelayTest, OtherProtocolVersionsAreRefusedOnRegisterAndConnect) {
  // These values must all differ from PROTOCOL_VERSION; if that constant ever becomes one of them,
  // replace the value here or its round will fail.
  for (std::uint32_t version : {0u, 2u, 4u, 0xffffffffu}) {
    SCOPED_TRACE(version);
    TestClient host(port);
    auto reg = register_request(random_identity());
    reg.version = version;
    host.send(reg);
    EXPECT_EQ(error_code(host.receive()), ServerErrorCode::BadVersion);

    TestClient viewer(port);
    // Built by hand because connect_request fills in the current version. No host is registered
    // under this target, so BadVersion instead of Offline also shows that the version is checked
    // first.
    viewer.send(proto::client::Connect{version, 123456789, std::nullopt});
    EXPECT_EQ(error_code(viewer.receive()), ServerErrorCode::BadVersion);
  }
}

TEST_F(RelayTest, ARegistrationWithAKeyOfTheWrongSizeIsAProtocolError) {
  TestClient host(port);
  auto reg = register_request(random_identity());
  // One byte short of a 32-byte Ed25519 key. The relay must answer with the error straight away,
  // in place of a Challenge.
  reg.public_key.resize(31);
  host.send(reg);
  EXPECT_EQ(error_code(host.receive()), ServerErrorCode::Protocol);
}

TEST_F(RelayTest, ANewerProvenLinkReplacesTheOlderOne) {
  const auto identity = random_identity();
  const auto id = proto::device_id(identity.public_key);
  auto old_link = registered_host(identity);
  auto new_link = registered_host(identity);
  // The second registration already succeeded inside registered_host, so the older link is told
  // why it lost the ID before its stream ends.
  EXPECT_EQ(error_code(old_link->receive()), ServerErrorCode::IdInUse);
  EXPECT_TRUE(old_link->ends_within(2s));

  // Viewers now reach the newer link, which still answers heartbeats.
  TestClient viewer(port);
  viewer.send(connect_request(id));
  EXPECT_NE(as<proto::server::Incoming>(new_link->receive()), nullptr);
  new_link->send(proto::client::Ping{});
  EXPECT_NE(as<proto::server::Pong>(new_link->receive()), nullptr);
}

TEST_F(RelayTest, AnUnprovenRegistrationLeavesTheLiveLinkAlone) {
  const auto identity = random_identity();
  auto link = registered_host(identity);
  TestClient intruder(port);
  intruder.send(register_request(identity));
  ASSERT_NE(as<proto::server::Challenge>(intruder.receive()), nullptr);
  // The length is that of an Ed25519 signature, so the refusal comes from the content and not from
  // the size.
  intruder.send(proto::client::Proof{proto::Bytes(64, 0)});
  EXPECT_EQ(error_code(intruder.receive()), ServerErrorCode::BadProof);
  // Had the attempt displaced the live link, the next message here would be an IdInUse error or
  // the end of the stream, not a Pong.
  link->send(proto::client::Ping{});
  EXPECT_NE(as<proto::server::Pong>(link->receive()), nullptr);
}

TEST_F(RelayTest, EveryPingGetsAPong) {
  auto link = registered_host(random_identity());
  // The pings go out back to back before a reply is read, so the relay must answer each one and
  // not merge them.
  for (int i = 0; i < 3; ++i) link->send(proto::client::Ping{});
  for (int i = 0; i < 3; ++i) EXPECT_NE(as<proto::server::Pong>(link->receive()), nullptr);
}

TEST(RelaySilence, ASilentLinkIsDroppedAndAPingingOneIsKept) {
  auto config = test_config();
  config.times.link_silence = 400ms;
  auto relay = RelayServer::start(config);
  ASSERT_TRUE(relay.has_value());
  const auto port = (*relay)->local_endpoint().port();

  TestClient silent(port), pinging(port);
  ASSERT_NE(as<proto::server::Registered>(register_host(silent, random_identity())), nullptr);
  ASSERT_NE(as<proto::server::Registered>(register_host(pinging, random_identity())), nullptr);
  const auto start = std::chrono::steady_clock::now();
  bool silent_ended = false;
  // Runs for three times the 400 ms silence limit. While the silent link is open, each round waits
  // on it for up to 150 ms, which keeps the gap between pings well below the limit.
  while (std::chrono::steady_clock::now() - start < 1200ms) {
    pinging.send(proto::client::Ping{});
    EXPECT_NE(as<proto::server::Pong>(pinging.receive()), nullptr);
    if (!silent_ended) silent_ended = silent.ends_within(150ms);
  }
  EXPECT_TRUE(silent_ended);
  // More than 1200 ms after registering, the pinging link must still answer, so traffic has to
  // restart the silence limit.
  pinging.send(proto::client::Ping{});
  EXPECT_NE(as<proto::server::Pong>(pinging.receive()), nullptr);
}

TEST_F(RelayTest, StoppingTheRelayClosesLinks) {
  auto link = registered_host(random_identity());
  relay->stop();
  EXPECT_TRUE(link->ends_within(2s));
}

}  // namespace
}  // namespace tervalo::server::testing
