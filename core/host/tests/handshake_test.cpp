#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "loopback.hpp"
#include "tervalo/core/handshake.hpp"
#include "tervalo/proto/deployment_constants.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/proto/spake2.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
using proto::AuthFailReason;
using proto::AuthKind;
using proto::Handshake;
namespace hs = proto::handshake;
using VKind = ViewerHandshakeError::Kind;
using testing::connected_pair;
using testing::spawn_into;

// The permanent verifier is derived with this id and the viewer is given the same one; with
// different ids the permanent password would not match.
constexpr std::uint64_t kTargetId = 123456789;
constexpr const char* kOtp = "abcd2345";
constexpr const char* kPermanent = "clave-fija";

struct AuthEvent {
  std::string viewer;
  std::string from;
  AuthFailReason reason;
};

// The host's side of the tests: its configuration, its failure log with a clock the test moves,
// and the AuthFailed events it raised.
struct HostFixture {
  HostConfig config;
  AuthFailureLog::Clock::time_point now = AuthFailureLog::Clock::time_point{} + 1000h;
  // Reads now through this, so moving the clock acts on the log at once; the fixture must stay
  // where it was built.
  AuthFailureLog log{[this] { return now; }};
  std::vector<AuthEvent> events;

  HostFixture() {
    config.otp = kOtp;
    config.permanent_verifier = proto::permanent_verifier(kPermanent, kTargetId);
    config.allow.approval = true;
  }

  // The callbacks point back into the fixture, so a context must not outlive it. The configuration
  // is copied out at each call, so the handshake sees changes made to it after the context was
  // built.
  HostHandshakeContext context(std::chrono::milliseconds timeout = HANDSHAKE_TIMEOUT) {
    return HostHandshakeContext{
        [this] { return config; }, log,
        [this](std::string viewer, std::string from, AuthFailReason reason) {
          events.push_back({std::move(viewer), std::move(from), reason});
        },
        "servidor-de-prueba", timeout};
  }
};

// An empty outer optional means that side never finished; the inner expected holds its success or
// its error.
struct Outcome {
  std::optional<std::expected<HostHandshakeSuccess, std::string>> host;
  std::optional<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> viewer;
};

// Runs both machines against each other on a loopback pair; each side drops its socket at its end
// so that the other's next read fails, as a closed connection would.
Outcome run_pair(HostFixture& fixture, std::string password, std::string name = "portatil") {
  asio::io_context io;
  auto pair = connected_pair(io);
  Outcome out;
  const auto host_ctx = fixture.context();
  const ViewerCredentials creds{std::move(password), kTargetId, std::move(name), HANDSHAKE_TIMEOUT};
  spawn_into(
      pair.host->get_executor(),
      [&]() -> asio::awaitable<std::expected<HostHandshakeSuccess, std::string>> {
        auto r = co_await host_handshake(*pair.host, host_ctx);
        // Only a failed side closes. Without this the other side would sit in its read until its
        // own time limit, and io.run() would return that much later.
        if (!r) pair.host->close();
        co_return r;
      },
      out.host);
  spawn_into(
      pair.viewer->get_executor(),
      [&]() -> asio::awaitable<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> {
        auto r = co_await viewer_handshake(*pair.viewer, creds);
        if (!r) pair.viewer->close();
        co_return r;
      },
      out.viewer);
  // Returns once both coroutines have ended, which is what makes their references to this
  // function's locals valid.
  io.run();
  return out;
}

TEST(Handshake, EachModeAgreesOnKeysAndCode) {
  struct Case {
    const char* typed;
    AuthKind mode;
  };
  // The viewer isn't told which kind of password was typed: it tries the text as a one-time
  // password first and then as the permanent one. An empty text asks for approval.
  for (const Case c : {Case{kOtp, AuthKind::OneTimePassword}, Case{kPermanent, AuthKind::PermanentPassword},
                       Case{"", AuthKind::Approval}}) {
    HostFixture fixture;
    auto out = run_pair(fixture, c.typed);
    ASSERT_TRUE(out.host && *out.host) << c.typed << ": " << (out.host ? out.host->error() : "no result");
    ASSERT_TRUE(out.viewer && *out.viewer) << c.typed;
    const auto& host = **out.host;
    const auto& viewer = **out.viewer;
    EXPECT_EQ(host.auth, c.mode);
    EXPECT_EQ(viewer.auth, c.mode);
    EXPECT_EQ(host.viewer_name, "portatil");
    // Both sides must derive the same set of keys, while within the set each direction has its
    // own.
    EXPECT_EQ(host.keys, viewer.keys);
    EXPECT_EQ(host.keys.sas_text.size(), 7U);
    EXPECT_NE(host.keys.viewer_key, host.keys.host_key);
    // Success via the permanent password after a wrong one-time password leaves no trace.
    EXPECT_EQ(fixture.log.recent_failures(), 0U);
    EXPECT_TRUE(fixture.events.empty());
  }
}

TEST(Handshake, RefusalsOnBothSides) {
  struct Case {
    const char* name;
    const char* typed;
    bool has_otp;
    bool has_permanent;
    bool allow_approval;
    VKind viewer_kind;
    std::optional<AuthFailReason> event;  // none: the host ends without one
    std::size_t recorded;
  };
  const Case cases[] = {
      {"wrong, no permanent", "nada", true, false, true, VKind::WrongPasswordGiven, AuthFailReason::WrongPassword, 1},
      {"wrong twice", "nada", true, true, true, VKind::WrongPasswordGiven, AuthFailReason::WrongPassword, 1},
      {"no secrets", "nada", false, false, true, VKind::ModeNotAllowed, AuthFailReason::NotAllowed, 0},
      {"approval off", "", true, true, false, VKind::ModeNotAllowed, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    HostFixture fixture;
    if (!c.has_otp) fixture.config.otp.reset();
    if (!c.has_permanent) fixture.config.permanent_verifier.reset();
    fixture.config.allow.approval = c.allow_approval;
    auto out = run_pair(fixture, c.typed);
    ASSERT_TRUE(out.viewer && !*out.viewer) << c.name;
    EXPECT_EQ(out.viewer->error().kind, c.viewer_kind) << c.name;
    ASSERT_TRUE(out.host && !*out.host) << c.name;
    if (c.event) {
      EXPECT_EQ(out.host->error(), "autenticación fallida") << c.name;
      ASSERT_EQ(fixture.events.size(), 1U) << c.name;
      EXPECT_EQ(fixture.events[0].reason, *c.event) << c.name;
      EXPECT_EQ(fixture.events[0].viewer, "portatil");
      EXPECT_EQ(fixture.events[0].from, "servidor-de-prueba");
    } else {
      EXPECT_TRUE(fixture.events.empty()) << c.name;
    }
    EXPECT_EQ(fixture.log.recent_failures(), c.recorded) << c.name;
  }
}

TEST(Handshake, FiveWrongConnectionsLockTheHostUntilTheOldestAges) {
  HostFixture fixture;
  // With only a one-time password set, the viewer's second try, as the permanent one, can't
  // succeed either.
  fixture.config.permanent_verifier.reset();
  for (int i = 0; i < 4; ++i) {
    auto out = run_pair(fixture, "nada");
    ASSERT_EQ(out.viewer->error().kind, VKind::WrongPasswordGiven) << i;
    // Puts the five failures at 0, 1, 2, 3 and 4 s, so that they age out one at a time.
    fixture.now += 1s;
  }
  EXPECT_EQ(fixture.log.recent_failures(), 4U);
  // The fifth wrong guess is on record at once, so the same connection's second hello is refused.
  auto fifth = run_pair(fixture, "nada");
  // After failures one to four a second hello was still let in and the viewer learned of a wrong
  // password; now the lock answers first.
  EXPECT_EQ(fifth.viewer->error().kind, VKind::TooManyAttempts);
  EXPECT_EQ(fixture.log.recent_failures(), 5U);
  // The fifth connection may have raised events of its own; the count below is for the two locked
  // tries only.
  fixture.events.clear();

  // Neither the right password nor an approval request gets past the lock.
  for (const char* typed : {kOtp, ""}) {
    auto out = run_pair(fixture, typed);
    EXPECT_EQ(out.viewer->error().kind, VKind::TooManyAttempts);
    EXPECT_EQ(out.host->error(), "bloqueado por intentos fallidos");
  }
  ASSERT_EQ(fixture.events.size(), 2U);
  EXPECT_EQ(fixture.events[0].reason, AuthFailReason::Locked);
  EXPECT_EQ(fixture.events[0].viewer, "portatil");

  // The clock stood at 4 s, so this makes it 60 s, and the failure from 0 s is exactly at the
  // limit.
  fixture.now += 56s;  // the oldest failure is exactly 60 s old: it still counts
  EXPECT_EQ(run_pair(fixture, kOtp).viewer->error().kind, VKind::TooManyAttempts);
  fixture.now += 1ns;
  // One failure has aged out and four remain, so the right password works again. It also shows
  // that the tries refused while locked were not recorded, as they would have kept the lock
  // closed.
  auto out = run_pair(fixture, kOtp);
  EXPECT_TRUE(out.viewer && *out.viewer);
}

// A viewer written by hand, to send what a real one never would.
struct Scripted {
  // Declared before the sockets that run on it, so that it is destroyed after them.
  asio::io_context io;
  testing::SocketPair pair = connected_pair(io);
  std::optional<std::expected<HostHandshakeSuccess, std::string>> host;
  std::vector<Handshake> received;

  void run(HostFixture& fixture, std::function<asio::awaitable<void>(Scripted&)> script,
           std::chrono::milliseconds timeout = HANDSHAKE_TIMEOUT) {
    const auto ctx = fixture.context(timeout);
    spawn_into(
        pair.host->get_executor(),
        [&]() -> asio::awaitable<std::expected<HostHandshakeSuccess, std::string>> {
          auto r = co_await host_handshake(*pair.host, ctx);
          // Closes on success and on failure, which is what ends a script's drain().
          pair.host->close();
          co_return r;
        },
        host);
    // A script's captures live in the function object, not in its coroutine frame; script is a
    // parameter of run() and so lasts until io.run() has returned.
    asio::co_spawn(pair.viewer->get_executor(), script(*this), asio::detached);
    io.run();
  }

  // Takes a reference, so the message has to live until the write is done; scripts keep theirs in
  // named locals. A failed write is ignored, as the host may already have closed.
  asio::awaitable<void> send(const Handshake& msg) { (void)co_await proto::write_msg(*pair.viewer, msg); }
  // Gives false when nothing more can be read, normally because the host closed its end.
  asio::awaitable<bool> receive() {
    auto msg = co_await proto::read_msg<Handshake>(*pair.viewer);
    if (!msg) co_return false;
    received.push_back(*msg);
    co_return true;
  }
  // Reads whatever the host sends until it closes.
  asio::awaitable<void> drain() {
    for (;;) {
      const bool more = co_await receive();
      if (!more) break;
    }
  }
};

// Only the public message of the exchange is kept and the viewer's own part of it is dropped, so a
// scripted viewer can't compute a valid confirmation, even with the right password.
hs::ClientHello hello(std::uint32_t version, AuthKind mode, std::string password, std::string name = "v") {
  auto start = proto::spake_start_viewer(proto::crypto::text_bytes(password));
  return hs::ClientHello{version, mode, std::move(name), start.message};
}

TEST(HostHandshake, BadVersionIsRefusedEvenWhileLockedAndLeavesTheLog) {
  // One below and one above the supported version, 3.
  for (std::uint32_t version : {2U, 4U}) {
    HostFixture fixture;
    // Five failures lock the host. The answer must still be BadVersion, so the version is checked
    // before the lock, and a refused version adds no failure.
    for (int i = 0; i < 5; ++i) fixture.log.begin_attempt()->record_failure();
    Scripted s;
    s.run(fixture, [version](Scripted& s) -> asio::awaitable<void> {
      const Handshake msg8 = hello(version, AuthKind::OneTimePassword, kOtp);
      co_await s.send(msg8);
      co_await s.drain();
    });
    EXPECT_EQ(s.host->error(), "versión no compatible");
    ASSERT_EQ(s.received.size(), 1U);
    EXPECT_EQ(s.received[0], Handshake(hs::AuthFailed{AuthFailReason::BadVersion}));
    EXPECT_EQ(fixture.log.recent_failures(), 5U);
    EXPECT_TRUE(fixture.events.empty());
  }
}

TEST(HostHandshake, MalformedMessagesEndTheHandshake) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(Scripted&)> script;
    std::string host_error;
    // Counts the host's messages. A first message of the wrong type gets none at all; in the other
    // two cases the host had already answered the hello with its own.
    std::size_t messages_before_end;
  };
  const Case cases[] = {
      {"first not a hello",
       [](Scripted& s) -> asio::awaitable<void> {
         const Handshake msg9 = hs::Confirm{proto::Bytes(32, 1)};
         co_await s.send(msg9);
         co_await s.drain();
       },
       "se esperaba el saludo del visor", 0},
      {"short spake",
       [](Scripted& s) -> asio::awaitable<void> {
         auto h = hello(3, AuthKind::OneTimePassword, kOtp);
         // Cuts the key exchange message short; the host notices it only after its own hello is
         // out, hence one message.
         h.spake.resize(32);
         const Handshake msg10 = h;
         co_await s.send(msg10);
         co_await s.drain();
       },
       "SPAKE2: WrongLength", 1},
      {"hello where the confirmation belongs",
       [](Scripted& s) -> asio::awaitable<void> {
         const Handshake msg11 = hello(3, AuthKind::OneTimePassword, kOtp);
         co_await s.send(msg11);
         co_await s.receive();
         // A perfectly valid hello, but at a point where only a confirmation is expected.
         const Handshake msg12 = hello(3, AuthKind::OneTimePassword, kOtp);
         co_await s.send(msg12);
         co_await s.drain();
       },
       "se esperaba la confirmación", 1},
  };
  for (const auto& c : cases) {
    HostFixture fixture;
    Scripted s;
    s.run(fixture, c.script);
    ASSERT_TRUE(s.host && !*s.host) << c.name;
    EXPECT_EQ(s.host->error(), c.host_error) << c.name;
    EXPECT_EQ(s.received.size(), c.messages_before_end) << c.name;
    if (!s.received.empty()) {
      EXPECT_TRUE(std::holds_alternative<hs::HostHello>(s.received[0])) << c.name;
    }
    // Broken messages are protocol errors, not password guesses, so the user gets no event.
    EXPECT_TRUE(fixture.events.empty()) << c.name;
  }
}

TEST(HostHandshake, ShortConfirmTagIsAWrongPassword) {
  HostFixture fixture;
  Scripted s;
  s.run(fixture, [](Scripted& s) -> asio::awaitable<void> {
    const Handshake msg13 = hello(3, AuthKind::OneTimePassword, kOtp, std::string(100, 'n'));
    co_await s.send(msg13);
    co_await s.receive();
    // One byte shorter than a full 32-byte tag. It has to be treated as a wrong guess and
    // recorded, not as a malformed message that would leave no trace.
    const Handshake msg14 = hs::Confirm{proto::Bytes(31, 0)};
    co_await s.send(msg14);
    co_await s.receive();
    // The viewer leaves after one wrong guess: the failure is already on record.
  }, 300ms);
  // The script ends without closing its socket, so the host waits for a second hello until the 300
  // ms are over. No event is raised, because the viewer could still have tried the permanent
  // password.
  ASSERT_GE(s.received.size(), 2U);
  EXPECT_EQ(s.received[1], Handshake(hs::AuthFailed{AuthFailReason::WrongPassword}));
  EXPECT_EQ(fixture.log.recent_failures(), 1U);
  EXPECT_TRUE(fixture.events.empty());
}

TEST(HostHandshake, ViewerNameIsCutTo64Characters) {
  HostFixture fixture;
  // With no secret set, both hellos are refused, and the refusal of the second raises the event
  // that carries the name.
  fixture.config.otp.reset();
  fixture.config.permanent_verifier.reset();
  Scripted s;
  s.run(fixture, [](Scripted& s) -> asio::awaitable<void> {
    const Handshake msg15 = hello(3, AuthKind::OneTimePassword, kOtp, std::string(100, 'n'));
    co_await s.send(msg15);
    co_await s.receive();
    const Handshake msg16 = hello(3, AuthKind::PermanentPassword, kOtp, std::string(100, 'n'));
    co_await s.send(msg16);
    co_await s.drain();
  });
  ASSERT_EQ(fixture.events.size(), 1U);
  // 100 characters were sent and the first 64 must remain.
  EXPECT_EQ(fixture.events[0].viewer, std::string(64, 'n'));
  EXPECT_EQ(fixture.events[0].reason, AuthFailReason::NotAllowed);
}

TEST(HostHandshake, SilentViewerTimesOut) {
  HostFixture fixture;
  Scripted s;
  // The viewer sends nothing and only reads; its loop ends when the host gives up after 100 ms and
  // closes.
  s.run(
      fixture, [](Scripted& s) -> asio::awaitable<void> { co_await s.drain(); }, 100ms);
  ASSERT_TRUE(s.host && !*s.host);
  EXPECT_EQ(s.host->error(), "tiempo de espera agotado en el saludo");
}

TEST(HostHandshake, ParallelUndecidedAttemptsCountTowardsTheLock) {
  HostFixture fixture;
  asio::io_context io;
  std::vector<testing::SocketPair> pairs;
  // Sized once and never resized, because the running coroutines write into its elements by
  // reference.
  std::vector<std::optional<std::expected<HostHandshakeSuccess, std::string>>> results(6);
  const auto ctx = fixture.context(2s);
  std::vector<Handshake> last_answer(6);
  // All pairs exist before the first handshake is spawned, since each one indexes into this vector
  // and closes all of them at its end.
  for (std::size_t i = 0; i < 6; ++i) pairs.push_back(connected_pair(io));
  for (std::size_t i = 0; i < 6; ++i) {
    spawn_into(
        pairs[i].host->get_executor(),
        [&, i]() -> asio::awaitable<std::expected<HostHandshakeSuccess, std::string>> {
          auto r = co_await host_handshake(*pairs[i].host, ctx);
          // The sixth is refused first; closing every socket makes the other five reads fail, so
          // the test needn't wait out their 2 s limit.
          for (auto& p : pairs) p.host->close();  // the first to end ends the test
          co_return r;
        },
        results[i]);
  }
  // Five viewers stop after the host's hello, still undecided; the sixth then asks.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (std::size_t i = 0; i < 5; ++i) {
          const Handshake msg1 = hello(3, AuthKind::OneTimePassword, kOtp);
          (void)co_await proto::write_msg(*pairs[i].viewer, msg1);
          // Waiting for the host's hello makes sure this attempt is counted before the next viewer
          // begins.
          auto answer = co_await proto::read_msg<Handshake>(*pairs[i].viewer);
          if (answer) last_answer[i] = *answer;
        }
        const Handshake msg2 = hello(3, AuthKind::OneTimePassword, kOtp);
        (void)co_await proto::write_msg(*pairs[5].viewer, msg2);
        auto answer = co_await proto::read_msg<Handshake>(*pairs[5].viewer);
        if (answer) last_answer[5] = *answer;
      },
      asio::detached);
  io.run();
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<hs::HostHello>(last_answer[i])) << i;
  // No failure is on record, yet five undecided attempts fill the limit of five, so parallel
  // connections gain no extra guesses.
  EXPECT_EQ(last_answer[5], Handshake(hs::AuthFailed{AuthFailReason::Locked}));
  ASSERT_TRUE(results[5]);
  EXPECT_EQ(results[5]->error(), "bloqueado por intentos fallidos");
}

// A host written by hand for the viewer's refusals.
struct ScriptedHost {
  asio::io_context io;
  testing::SocketPair pair = connected_pair(io);
  std::optional<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> viewer;
  std::vector<Handshake> received;

  void run(std::string typed, std::function<asio::awaitable<void>(ScriptedHost&)> script,
           std::chrono::milliseconds timeout = HANDSHAKE_TIMEOUT) {
    const ViewerCredentials creds{std::move(typed), kTargetId, "v", timeout};
    spawn_into(
        pair.viewer->get_executor(),
        [&]() -> asio::awaitable<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> {
          auto r = co_await viewer_handshake(*pair.viewer, creds);
          // Closes in every case, which ends the read loop of the scripted host.
          pair.viewer->close();
          co_return r;
        },
        viewer);
    asio::co_spawn(pair.host->get_executor(), script(*this), asio::detached);
    io.run();
  }
  // Keeps whatever message arrives in received, but returns it only if it is a hello; a failed
  // read gives nullopt and keeps nothing.
  asio::awaitable<std::optional<hs::ClientHello>> receive_hello() {
    auto msg = co_await proto::read_msg<Handshake>(*pair.host);
    if (!msg) co_return std::nullopt;
    received.push_back(*msg);
    if (auto* h = std::get_if<hs::ClientHello>(&*msg)) co_return *h;
    co_return std::nullopt;
  }
  // Unlike the loop in Scripted, it throws away what it reads, so received holds only what
  // receive_hello() took.
  asio::awaitable<void> drain() {
    for (;;) {
      const auto msg = co_await proto::read_msg<Handshake>(*pair.host);
      if (!msg) break;
    }
  }
};

hs::HostHello host_hello(std::uint32_t version) {
  // Built from the password the viewer types, so only what a script does afterwards makes the
  // handshake fail.
  auto start = proto::spake_start_host(proto::crypto::text_bytes(std::string_view(kOtp)));
  return hs::HostHello{version, start.message};
}

TEST(ViewerHandshake, HostAnswersItRefuses) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(ScriptedHost&)> script;
    ViewerHandshakeError expected;
    // Is 1 in each case, as every script takes just the first hello through receive_hello(); the
    // confirmation read in "impostor" isn't counted.
    std::size_t viewer_messages;
  };
  const Case cases[] = {
      {"old host",
       [](ScriptedHost& s) -> asio::awaitable<void> {
         co_await s.receive_hello();
         // One version below the viewer's own, which it must refuse on reading the hello.
         const Handshake msg3 = host_hello(2);
         (void)co_await proto::write_msg(*s.pair.host, msg3);
         co_await s.drain();
       },
       {VKind::IncompatibleVersion, {}}, 1},
      {"impostor",
       [](ScriptedHost& s) -> asio::awaitable<void> {
         co_await s.receive_hello();
         const Handshake msg4 = host_hello(3);
         (void)co_await proto::write_msg(*s.pair.host, msg4);
         (void)co_await proto::read_msg<Handshake>(*s.pair.host);
         // A tag of the right length with made-up content: the viewer must compare it with its own
         // value and not accept a host merely for answering.
         const Handshake msg5 = hs::Confirm{proto::Bytes(32, 7)};
         (void)co_await proto::write_msg(*s.pair.host, msg5);
         co_await s.drain();
       },
       ViewerHandshakeError{VKind::Other, std::string("el equipo remoto no es auténtico")}, 1},
      {"locked",
       [](ScriptedHost& s) -> asio::awaitable<void> {
         co_await s.receive_hello();
         // The host may refuse before sending any hello of its own; the viewer has to accept this
         // as an answer and report the lock.
         const Handshake msg6 = hs::AuthFailed{AuthFailReason::Locked};
         (void)co_await proto::write_msg(*s.pair.host, msg6);
         co_await s.drain();
       },
       {VKind::TooManyAttempts, {}}, 1},
      {"a hello back",
       [](ScriptedHost& s) -> asio::awaitable<void> {
         co_await s.receive_hello();
         // A confirmation where the host's hello belongs. Its two bytes, both 1, reappear in the
         // expected text as [1, 1].
         const Handshake msg7 = hs::Confirm{proto::Bytes(2, 1)};
         (void)co_await proto::write_msg(*s.pair.host, msg7);
         co_await s.drain();
       },
       ViewerHandshakeError{VKind::Other, std::string("mensaje inesperado: Confirm { mac: [1, 1] }")}, 1},
  };
  for (const auto& c : cases) {
    ScriptedHost s;
    s.run(kOtp, c.script);
    ASSERT_TRUE(s.viewer && !*s.viewer) << c.name;
    EXPECT_EQ(s.viewer->error(), c.expected) << c.name << ": " << s.viewer->error().text;
    EXPECT_EQ(s.received.size(), c.viewer_messages) << c.name;
  }
}

// The viewer's hello is read but never answered, so its own 100 ms limit ends the wait, and that
// must be reported as no answer rather than as a general error.
TEST(ViewerHandshake, SilentHostIsNoAnswer) {
  ScriptedHost s;
  s.run(
      kOtp, [](ScriptedHost& s) -> asio::awaitable<void> { co_await s.drain(); }, 100ms);
  ASSERT_TRUE(s.viewer && !*s.viewer);
  EXPECT_EQ(s.viewer->error().kind, VKind::NoAnswer);
}

}  // namespace
}  // namespace tervalo::core
