/*
 * Drives the server link through its whole life: registration, heartbeats, refusals, reconnection,
 * incoming sessions and updates. Tests use the real relay where its own behaviour matters and the
 * scripted server where they need silence, odd replies or exact timing. Most conclusions come from
 * the order and the text of the host events, with elapsed times to tell a limit from a close.
 * Events queue up in one channel, so each test has to read them in the order in which they happen.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "link_harness.hpp"
#include "relay_test_client.hpp"
#include "scripted_server.hpp"
#include "tervalo/testing/signed_installer.hpp"

namespace tervalo::core::testing {
namespace {

using Viewer = server::testing::TestClient;

TEST_F(LinkHarness, RegistersWithTheRelayAndReportsTheConfirmedId) {
  struct Case {
    std::optional<std::string> relay_key;
    std::optional<std::string> host_key;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"ClaveDelServidor", "ClaveDelServidor", std::nullopt},
      {"ClaveDelServidor", std::nullopt, "el servidor ha rechazado el registro: clave de acceso incorrecta"},
      {"ClaveDelServidor", "OtraClave", "el servidor ha rechazado el registro: clave de acceso incorrecta"},
  };
  // Each round has its own relay and host, and a right key must lead to Online while a missing or
  // wrong one leads to Offline with the relay's reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_key.value_or("(sin clave)"));
    auto config = relay_config();
    config.access_key = c.relay_key;
    auto relay = start_relay(config);
    make_host(address_of(relay->local_endpoint().port()), [&](HostConfig& h) { h.access_key = c.host_key; });
    start_link();
    if (c.refusal) EXPECT_EQ(next_offline(), c.refusal);
    else EXPECT_EQ(next_online(), own_id());
    // Stopped before the relay goes away at the end of the round and before make_host replaces the
    // shared state.
    stop_link();
  }
}

TEST_F(LinkHarness, HeartbeatsKeepARelayLinkThatDropsSilentHosts) {
  auto config = relay_config();
  config.times.link_silence = 600ms;  // six heartbeats
  auto relay = start_relay(config);
  make_host(address_of(relay->local_endpoint().port()));
  start_link();
  ASSERT_EQ(next_online(), own_id());
  // Two seconds span more than three of the relay's 600 ms silence periods, so a host without
  // heartbeats would have been dropped and reported Offline by now.
  EXPECT_FALSE(next_event(2s).has_value());
}

// The server takes the registration and then only reads, so the link has to notice the silence by
// itself.
TEST_F(LinkHarness, ASilentServerEndsTheLinkAfterTheSilenceLimit) {
  ScriptedServer server;
  make_host(address_of(server.port()));
  start_link();
  auto connection = server.accept();
  ASSERT_TRUE(connection && accept_registration(*connection, 123456789));
  ASSERT_EQ(next_online(), 123456789u);  // the server's id, as given
  const auto registered = Clock::now();
  int pings = 0;
  while (auto msg = connection->receive(600ms)) pings += std::holds_alternative<proto::client::Ping>(*msg);
  // The loop above ends when the link closes its side, because pings arrive well within each 600
  // ms wait.
  EXPECT_EQ(next_offline(), "el servidor no responde");
  const auto silent_for = Clock::now() - registered;
  EXPECT_GE(pings, 3);  // at 100, 200 and 300 ms; the tick at 400 ms finds 350 ms passed
  EXPECT_GE(silent_for, 350ms);
  EXPECT_LT(silent_for, 1500ms);
}

TEST_F(LinkHarness, AnyServerMessageCountsAgainstSilence) {
  ScriptedServer server;
  make_host(address_of(server.port()));
  // The new variable hides the method of the same name even in its own initializer, so this-> is
  // needed to call it.
  auto options = this->options();
  options.timings.silence_limit = 1s;
  start_link(options);
  auto connection = server.accept();
  ASSERT_TRUE(connection && accept_registration(*connection, 123456789));
  ASSERT_TRUE(next_online().has_value());
  for (int i = 0; i < 12; ++i) {  // 2.4 s in all, well beyond the silence limit
    std::this_thread::sleep_for(200ms);
    // Build 0 is not newer than the host's build 10, so the message asks for nothing and serves
    // only as a sign of life.
    connection->send(proto::server::LatestBuild{0, 0});  // no Pong ever
  }
  EXPECT_FALSE(next_event(10ms).has_value());
}

// Each script plays one connection up to the point where the link must give up; the Offline text
// shows which rule ended it.
TEST_F(LinkHarness, RefusalsAndStrayRepliesEndTheAttemptWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(ScriptedConnection&)> script;
    std::string text;
  };
  const Case cases[] = {
      {"error to Register",
       [](ScriptedConnection& c) {
         // Waits for the Register, so that the error is the answer to it.
         c.receive();
         c.send(proto::server::Error{proto::ServerErrorCode::BadVersion, "versión antigua"});
       },
       "el servidor ha rechazado el registro: versión antigua"},
      {"error to Proof",
       [](ScriptedConnection& c) {
         c.receive();
         // Four bytes instead of the usual 32: the link answers this challenge too, and the
         // refusal that follows is the one reported.
         c.send(proto::server::Challenge{proto::Bytes(4, 1)});
         c.receive();
         c.send(proto::server::Error{proto::ServerErrorCode::BadProof, "firma mala"});
       },
       "el servidor ha rechazado el registro: firma mala"},
      {"Pong to Register",
       [](ScriptedConnection& c) {
         c.receive();
         c.send(proto::server::Pong{});
       },
       "respuesta inesperada del servidor: Pong"},
      {"error while linked",
       [](ScriptedConnection& c) {
         accept_registration(c, 111222333);
         c.send(proto::server::Error{proto::ServerErrorCode::Protocol, "adiós"});
       },
       "adiós"},
      {"closed while linked", [](ScriptedConnection& c) { accept_registration(c, 111222333); },
       "conexión con el servidor cerrada"},
      {"a message beyond the ten kinds", [](ScriptedConnection& c) {
         accept_registration(c, 111222333);
         // A whole frame with a one-byte payload that stands for no server message; the link drops
         // the connection over it.
         c.send_raw(proto::Bytes{0, 0, 0, 1, 0x0A});
         // Holds the connection open until the host hangs up. Returning at once would close it
         // from this side and hide whether the host reacted.
         c.ends_within(2s);
       },
       "conexión con el servidor cerrada"},
      {"messages queued before the close are still handled", [](ScriptedConnection& c) {
         accept_registration(c, 111222333);
         c.send(proto::server::Pong{});
         c.send(proto::server::Error{proto::ServerErrorCode::Protocol, "último mensaje"});
       },
       "último mensaje"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    make_host(address_of(server.port()));
    start_link();
    {
      // The connection lives only in this block, so it closes right after the script. That close
      // is the whole point of the case closed while linked, and in the others the message sent
      // before it must still win.
      auto connection = server.accept();
      ASSERT_TRUE(connection);
      c.script(*connection);
    }
    auto event = next_event();
    // Scripts that complete the registration produce an Online first; the others go straight to
    // Offline.
    if (event && std::holds_alternative<host_event::Online>(*event)) event = next_event();
    ASSERT_TRUE(event && std::holds_alternative<host_event::Offline>(*event));
    EXPECT_EQ(std::get<host_event::Offline>(*event).error, c.text);
    stop_link();
  }
}

TEST_F(LinkHarness, RegistrationRepliesHaveATimeLimitAndYieldToTheWakeUp) {
  ScriptedServer server;
  make_host(address_of(server.port()));
  start_link();
  auto first = server.accept();
  // The Register is read but never answered, and first stays open, so only the 500 ms reply limit
  // can end this attempt.
  ASSERT_TRUE(first && first->receive());
  const auto start = Clock::now();
  EXPECT_EQ(next_offline(), "el servidor no responde");
  // The clock here starts a little after the link's own, hence 450 ms and not 500.
  EXPECT_GE(Clock::now() - start, 450ms);

  auto second = server.accept();
  ASSERT_TRUE(second && second->receive());
  const auto woken_at = Clock::now();
  // The link is now waiting for the reply to its second Register. The wake-up must end that wait
  // at once, with the text of a closed connection and not that of a timeout.
  shared->server_link_wakeup().notify_one();
  EXPECT_EQ(next_offline(), "conexión con el servidor cerrada");
  EXPECT_LT(Clock::now() - woken_at, 300ms);
}

TEST_F(LinkHarness, ReconnectsWithADoublingWaitAndComesBackWithTheRelay) {
  auto relay = start_relay();
  const auto port = relay->local_endpoint().port();
  make_host(address_of(port));
  start_link();
  ASSERT_EQ(next_online(), own_id());
  // Destroying the relay closes its link and its listener, so every later attempt on this port is
  // refused.
  relay.reset();
  ASSERT_EQ(next_offline(), "conexión con el servidor cerrada");
  auto last = Clock::now();
  // The wait doubles after each failure, 100, 200, 400, 800, and then stays at the 800 ms maximum.
  // A refusal on loopback comes at once, so the time between two Offline events is practically the
  // wait alone.
  for (auto expected : {100ms, 200ms, 400ms, 800ms, 800ms}) {
    SCOPED_TRACE(expected.count());
    auto text = next_offline(3s);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("(código"), std::string::npos) << *text;  // connection refused
    const auto now = Clock::now();
    // A tenth less is allowed for timer differences, and 400 ms more for a busy machine.
    EXPECT_GE(now - last, expected * 9 / 10);
    EXPECT_LT(now - last, expected + 400ms);
    last = now;
  }
  auto config = relay_config();
  // The host knows only the old address, so the new relay has to listen on the same port and not
  // on a free one.
  config.listen.port(port);
  relay = start_relay(config);
  EXPECT_EQ(next_online(3s), own_id());
}

TEST_F(LinkHarness, ALinkThatLastedLongStartsWaitingFromTheShortestWait) {
  auto options = this->options();
  options.timings.stable_link = 400ms;
  options.timings.silence_limit = 5s;  // this server answers no heartbeat
  ScriptedServer server;
  make_host(address_of(server.port()));
  start_link(options);
  // Two quick failures raise the wait to 400 ms.
  for (int i = 0; i < 3; ++i) server.accept().reset();
  // The three events queued up meanwhile are taken off first, so that the next one read is the
  // Online of the fourth connection.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_offline().has_value());
  auto connection = server.accept();
  ASSERT_TRUE(connection && accept_registration(*connection, 123456789));
  ASSERT_TRUE(next_online().has_value());
  std::this_thread::sleep_for(600ms);  // longer than the stable time
  connection.reset();  // unread heartbeats make this a reset or a close, whichever the host sees first
  ASSERT_TRUE(next_offline().has_value());
  const auto dropped = Clock::now();
  auto next = server.accept(3s);
  ASSERT_TRUE(next);
  // The wait has gone back to 100 ms. Had the earlier failures still counted, it would be 400 ms
  // or more and miss this bound.
  EXPECT_LT(Clock::now() - dropped, 350ms);
}

TEST_F(LinkHarness, TheWakeUpCutsAWaitShortAndTheNextWaitIsTwiceTheShortest) {
  ScriptedServer server;
  make_host(address_of(server.port()));
  start_link();
  // Refused attempts until the wait has grown to 800 ms.
  for (int i = 0; i < 5; ++i) {
    server.accept().reset();
    ASSERT_TRUE(next_offline().has_value());
  }
  // Lands inside the 800 ms wait, with about 700 ms of it left, so a connection within 300 ms can
  // only come from the wake-up.
  std::this_thread::sleep_for(100ms);
  const auto woken_at = Clock::now();
  shared->server_link_wakeup().notify_one();
  auto connection = server.accept(2s);
  ASSERT_TRUE(connection);
  EXPECT_LT(Clock::now() - woken_at, 300ms);
  connection.reset();
  ASSERT_TRUE(next_offline().has_value());
  const auto failed_at = Clock::now();
  ASSERT_TRUE(server.accept(2s));
  // The wait after the woken attempt is 200 ms: 180 is nine tenths of that, and 600 stays below
  // the 800 ms that the old series would have gone on with.
  EXPECT_GE(Clock::now() - failed_at, 180ms);
  EXPECT_LT(Clock::now() - failed_at, 600ms);
}

// Runs in place of the host session: echoes what the viewer sends until it half-closes.
asio::awaitable<std::expected<void, std::string>> echo_session(std::shared_ptr<HostShared>,
                                                               std::shared_ptr<asio::ip::tcp::socket> socket,
                                                               std::string from) {
  using asio::experimental::as_tuple;
  const proto::Bytes greeting(from.begin(), from.end());
  // One byte holds the length, enough for an address with its port; the viewer reads this byte
  // first to know how much text follows.
  std::vector<std::uint8_t> length{static_cast<std::uint8_t>(greeting.size())};
  co_await asio::async_write(*socket, asio::buffer(length), as_tuple(asio::use_awaitable));
  co_await asio::async_write(*socket, asio::buffer(greeting), as_tuple(asio::use_awaitable));
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    // as_tuple hands back the error as a value instead of throwing, so the viewer's half-close
    // simply ends the loop.
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    if (ec) break;
    co_await asio::async_write(*socket, asio::buffer(buffer.data(), n), as_tuple(asio::use_awaitable));
  }
  socket->shutdown(asio::ip::tcp::socket::shutdown_send);
  co_return std::expected<void, std::string>{};
}

// Follows a viewer from Connect to a running session: the relay notifies the link, the host joins
// over a new connection, and the bytes then pass between viewer and session.
TEST_F(LinkHarness, AnIncomingNoticeJoinsThePairedConnectionAndRunsTheSession) {
  auto relay = start_relay();
  const auto port = relay->local_endpoint().port();
  make_host(address_of(port));
  auto options = this->options();
  options.run_session = echo_session;
  start_link(options);
  ASSERT_EQ(next_online(), own_id());

  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int i = 0; i < 2; ++i) {  // two notices in a row: two sessions side by side
    viewers.push_back(std::make_unique<Viewer>(port));
    viewers.back()->send(proto::client::Connect{proto::PROTOCOL_VERSION, own_id(), std::nullopt});
  }
  for (auto& viewer : viewers) {
    auto paired = viewer->receive();
    // Paired is the last framed message; from here on the viewer reads raw bytes that come from
    // echo_session.
    ASSERT_TRUE(paired && std::holds_alternative<proto::server::Paired>(*paired));
    auto length = viewer->receive_raw(1);
    ASSERT_EQ(length.size(), 1u);
    const auto from = viewer->receive_raw(length[0]);
    // rfind with position 0 tests for a prefix. The port after it differs from run to run and is
    // left out.
    EXPECT_EQ(std::string(from.begin(), from.end()).rfind("127.0.0.1:", 0), 0u);
  }
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    // The payloads differ in length (1000 and 1001 bytes) and in content (all 1 and all 2), so
    // bytes that crossed between the two sessions would show.
    const proto::Bytes payload(1000 + i, static_cast<std::uint8_t>(i + 1));
    viewers[i]->send_raw(payload);
    EXPECT_EQ(viewers[i]->receive_raw(payload.size()), payload);
  }
}

// With one place, held by the first viewer's open session, the host does not join for the second,
// and the relay answers that viewer with Timeout when its join wait is over.
TEST_F(LinkHarness, IncomingSessionsAreCapped) {
  auto config = relay_config();
  // Shortens the time the second viewer has to wait for its refusal.
  config.times.join_wait = 500ms;
  auto relay = start_relay(config);
  const auto port = relay->local_endpoint().port();
  make_host(address_of(port));
  auto options = this->options();
  options.max_incoming_sessions = 1;
  options.run_session = echo_session;
  start_link(options);
  ASSERT_EQ(next_online(), own_id());

  auto first = std::make_unique<Viewer>(port);
  first->send(proto::client::Connect{proto::PROTOCOL_VERSION, own_id(), std::nullopt});
  auto paired = first->receive();
  ASSERT_TRUE(paired && std::holds_alternative<proto::server::Paired>(*paired));

  auto second = std::make_unique<Viewer>(port);
  second->send(proto::client::Connect{proto::PROTOCOL_VERSION, own_id(), std::nullopt});
  auto refused = second->receive();
  ASSERT_TRUE(refused && std::holds_alternative<proto::server::Error>(*refused));
  EXPECT_EQ(std::get<proto::server::Error>(*refused).code, proto::ServerErrorCode::Timeout);

  first.reset();  // the first session ends; a place is free again
  // Gives the host time to see the closed connection and end the echo loop; a viewer that came
  // sooner could still find the place taken.
  std::this_thread::sleep_for(200ms);
  auto third = std::make_unique<Viewer>(port);
  third->send(proto::client::Connect{proto::PROTOCOL_VERSION, own_id(), std::nullopt});
  paired = third->receive();
  EXPECT_TRUE(paired && std::holds_alternative<proto::server::Paired>(*paired));
}

TEST_F(LinkHarness, TheWakeUpEndsALiveLinkWhichReconnectsWithTheNewConfiguration) {
  // Both relays stay up throughout, so the move to the new one can only come from the changed
  // configuration.
  auto old_relay = start_relay();
  auto new_relay = start_relay();
  make_host(address_of(old_relay->local_endpoint().port()));
  auto options = this->options();
  options.run_session = echo_session;
  start_link(options);
  ASSERT_EQ(next_online(), own_id());

  // The configuration is changed before the wake-up, so that the reconnection it triggers already
  // reads the new address.
  shared->update_config([&](HostConfig& c) { c.server = address_of(new_relay->local_endpoint().port()); });
  shared->server_link_wakeup().notify_one();
  EXPECT_EQ(next_offline(), "conexión con el servidor cerrada");
  EXPECT_EQ(next_online(), own_id());

  // The id is the same at both relays, so Online does not tell which one confirmed it. Being
  // paired through the new relay does.
  auto viewer = std::make_unique<Viewer>(new_relay->local_endpoint().port());
  viewer->send(proto::client::Connect{proto::PROTOCOL_VERSION, own_id(), std::nullopt});
  auto paired = viewer->receive();
  EXPECT_TRUE(paired && std::holds_alternative<proto::server::Paired>(*paired));
}

// A host whose own build is 0 asks for nothing, nor does one offered the same or an older build;
// only 11 against 10 leads to a request.
TEST_F(LinkHarness, ANewerBuildIsRequestedOncePerProcessAndOnlyWhenNewer) {
  struct Case {
    std::uint64_t own_build;
    std::uint64_t offered;
    bool requests;
  };
  for (const Case& c : {Case{0, 11, false}, Case{10, 10, false}, Case{10, 9, false}, Case{10, 11, true}}) {
    SCOPED_TRACE(c.offered);
    ScriptedServer server;
    make_host(address_of(server.port()), [&](HostConfig& h) { h.build = c.own_build; });
    start_link();
    auto connection = server.accept();
    ASSERT_TRUE(connection && accept_registration(*connection, 123456789));
    connection->send(proto::server::LatestBuild{0, c.offered});
    // Build 12 is newer still, but the process has already made its one request.
    if (c.requests) connection->send(proto::server::LatestBuild{0, c.offered + 1});  // asks nothing more
    int requests = 0;
    // Heartbeats arrive every 100 ms, so the 400 ms limit is not what ends this loop. The server
    // sends nothing more, and the link closes after its silence limit.
    while (auto msg = connection->receive(400ms)) {
      if (auto* r = std::get_if<proto::client::RequestUpdate>(&*msg)) {
        EXPECT_EQ(r->kind, 1);
        ++requests;
      }
    }
    EXPECT_EQ(requests, c.requests ? 1 : 0);
    stop_link();
  }
}

TEST_F(LinkHarness, DownloadsAndVerifiesTheRelaysInstaller) {
  // Random content makes a lost, repeated or misplaced piece show up in the comparison at the end.
  proto::Bytes bytes(300000);
  proto::crypto::random_bytes(bytes);
  const tervalo::testing::SignedInstaller signed_installer(std::move(bytes));
  const auto installer = std::make_shared<const proto::Bytes>(signed_installer.installer);

  auto config = relay_config();
  // Build 11 is newer than the harness host's 10, so the link requests it without further
  // prompting.
  config.update = server::UpdateOffer{1, 11, installer, signed_installer.digest, signed_installer.signature};
  auto relay = start_relay(config);
  // The host must hold the public key that belongs to the signature, or the installer would not
  // pass verification and no UpdateReady would come.
  make_host(address_of(relay->local_endpoint().port()),
            [&](HostConfig& h) { h.update_public_key = signed_installer.public_key; });
  start_link();
  ASSERT_EQ(next_online(), own_id());
  auto event = next_event();
  ASSERT_TRUE(event && std::holds_alternative<host_event::UpdateReady>(*event));
  const auto& ready = std::get<host_event::UpdateReady>(*event);
  EXPECT_EQ(ready.kind, UpdateKind::App);
  // Read back from the reported path, so the test compares what was really stored and not a copy
  // in memory.
  std::ifstream stored(ready.path, std::ios::binary);
  const proto::Bytes content((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(content == *installer);

  // After a reconnection the relay offers the build again; this process does not ask twice.
  shared->server_link_wakeup().notify_one();
  EXPECT_EQ(next_offline(), "conexión con el servidor cerrada");
  EXPECT_EQ(next_online(), own_id());
  EXPECT_FALSE(next_event(500ms).has_value());
}

}  // namespace
}  // namespace tervalo::core::testing
