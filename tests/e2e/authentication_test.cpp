// The three ways in, the refusals of the host, and the server's refusals as the user reads them.

#include <gtest/gtest.h>

#include "e2e_world.hpp"

namespace tervalo::e2e {
namespace {

namespace ve = core::viewer_event;
namespace he = core::host_event;
using Kind = core::ConnectError::Kind;

// The host also holds kOtp as a one-time password, so the reported auth kind is what shows that
// the permanent one matched.
TEST(AuthenticationTest, PermanentPasswordGetsIn) {
  World w;
  REQUIRE_WORLD(w);
  auto v = w.connect(w.viewer_config(kPermanent));
  ASSERT_TRUE(v.result) << v.result.error().display();
  auto started = w.host_events().take<he::SessionStarted>(5s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->auth, proto::AuthKind::PermanentPassword);
  EXPECT_EQ(w.host_events().count<he::AuthFailed>(), 0U);
}

// An empty password makes the viewer ask for approval. The attempt has to run through
// connect_async(), because connect() would block this thread, which is the one that must answer
// the request.
TEST(AuthenticationTest, ApprovalShowsTheSameCodeOnBothSides) {
  World w;
  REQUIRE_WORLD(w);
  auto pending = w.connect_async(w.viewer_config(""));
  auto request = w.host_events().take<he::ApprovalRequest>(10s);
  ASSERT_TRUE(request);
  auto waiting = pending.events->take<ve::Waiting>(5s);
  ASSERT_TRUE(waiting);
  // Both texts are compared before the reply is sent, while the two sides are still waiting, as
  // two people would read them to each other.
  EXPECT_EQ(waiting->sas, request->sas_text);
  EXPECT_EQ(request->viewer, "técnico-e2e");
  request->reply.send(true);
  auto result = pending.result.get();
  ASSERT_TRUE(result) << result.error().display();
  // The finished session must carry the code shown while waiting, so what was approved is what got
  // connected.
  EXPECT_EQ(result->sas(), waiting->sas);
  auto started = w.host_events().take<he::SessionStarted>(5s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->auth, proto::AuthKind::Approval);
}

TEST(AuthenticationTest, RefusedApprovalIsReportedAsRefused) {
  World w;
  REQUIRE_WORLD(w);
  auto pending = w.connect_async(w.viewer_config(""));
  auto request = w.host_events().take<he::ApprovalRequest>(10s);
  ASSERT_TRUE(request);
  request->reply.send(false);
  auto result = pending.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "La persona del equipo remoto ha rechazado la conexión");
  // count() looks at the queue without waiting, so it is read only after the viewer has its final
  // result.
  EXPECT_EQ(w.host_events().count<he::SessionStarted>(), 0U);
}

TEST(AuthenticationTest, ApprovalNotAllowedIsModeNotAllowed) {
  WorldOptions options;
  options.allow_approval = false;
  World w(options);
  REQUIRE_WORLD(w);
  // The blocking connect() is enough here, since the host refuses by itself and nobody has to
  // answer a request.
  auto v = w.connect(w.viewer_config(""));
  ASSERT_FALSE(v.result);
  EXPECT_EQ(v.result.error().display(), "El equipo remoto no admite este tipo de acceso");
}

// Repeats a wrong password until the refusal text changes to the lock-out one, then checks that
// the lock holds for the correct password too.
TEST(AuthenticationTest, WrongPasswordsAreRefusedAndThenLockTheHost) {
  World w;
  REQUIRE_WORLD(w);
  // Every wrong guess counts towards the lock-out, so it comes within five connections.
  int refused = 0;
  bool locked = false;
  for (int i = 0; i < 6 && !locked; ++i) {
    auto v = w.connect(w.viewer_config("ABCDEFGH"));
    ASSERT_FALSE(v.result);
    const std::string text = v.result.error().display();
    // The viewer's text decides which case this attempt was, and the host's event below must give
    // the matching reason.
    locked = text == "Demasiados intentos fallidos; espera un minuto";
    if (!locked) {
      EXPECT_EQ(text, "Contraseña incorrecta") << i;
      ++refused;
    }
    // Taking one event per attempt keeps the host's log in step, so the reason checked belongs to
    // this connection and not to an earlier one.
    auto failed = w.host_events().take<he::AuthFailed>(5s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, locked ? proto::AuthFailReason::Locked : proto::AuthFailReason::WrongPassword);
    EXPECT_EQ(failed->viewer, "técnico-e2e");
  }
  // The lock must not come too early: at least two attempts have to be answered as plain wrong
  // passwords.
  EXPECT_GE(refused, 2);
  // Reached unlocked only after six plain refusals; the seventh attempt must then meet the lock.
  if (!locked) {
    auto v = w.connect(w.viewer_config("ABCDEFGH"));
    ASSERT_FALSE(v.result);
    EXPECT_EQ(v.result.error().display(), "Demasiados intentos fallidos; espera un minuto");
  }
  // Even the right password is turned away now.
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_FALSE(v.result);
  EXPECT_EQ(v.result.error().display(), "Demasiados intentos fallidos; espera un minuto");
}

TEST(AuthenticationTest, ServerRefusalsReachTheUserAsTheirTexts) {
  WorldOptions options;
  // The host sends this same key when host_access_key is unset, so it registers normally and only
  // the viewers' keys vary below.
  options.access_key.emplace("clave-de-acceso");
  World w(options);
  REQUIRE_WORLD(w);

  auto offline = w.viewer_config(kOtp);
  // One host is registered, so an id that differs from its own is offline. The second number is
  // used only if the host happened to get 123456789.
  offline.target = w.host_id() == 123456789 ? 987654321 : 123456789;
  auto bad_key = w.viewer_config(kOtp);
  bad_key.access_key = "otra";
  auto no_key = w.viewer_config(kOtp);
  no_key.access_key.reset();
  // Each case holds its own full copy of a config that differs from a working one in a single
  // field.
  const struct {
    const char* name;
    core::ViewerConfig config;
    const char* text;
  } cases[] = {
      {"unknown target", offline, "El equipo no está en línea"},
      {"wrong access key", bad_key, "Clave de acceso al servidor no válida"},
      {"missing access key", no_key, "Clave de acceso al servidor no válida"},
  };
  for (const auto& c : cases) {
    auto v = w.connect(c.config);
    ASSERT_FALSE(v.result) << c.name;
    EXPECT_EQ(v.result.error().display(), c.text) << c.name;
    EXPECT_TRUE(v.events->wait_closed(5s)) << c.name;  // the failed attempt let go of the queue
  }
  // With the right key the same relay pairs.
  EXPECT_TRUE(w.connect(w.viewer_config(kOtp)).result);
}

// Refusals without a text of their own reach the user as the server's words.
TEST(AuthenticationTest, RateLimitedAndBusyServersGiveTheirMessages) {
  // attempts_that_pass counts the connections that get through the limit, not ones that pair: they
  // still end in TargetOffline because of their target.
  const struct {
    const char* name;
    server::RelayLimits limits;
    int attempts_that_pass;
    const char* text;
  } cases[] = {
      // The host's registration takes one request of the burst, the first viewer the other.
      {"rate limited", {.requests_per_minute = 1, .request_burst = 2}, 1,
       "No se puede contactar con el servidor: demasiadas solicitudes; inténtelo más tarde"},
      // The host's link is the one connection allowed.
      {"busy", {.max_connections = 1}, 0, "No se puede contactar con el servidor: el servidor está ocupado; inténtelo más tarde"},
  };
  for (const auto& c : cases) {
    // Limits are given to the relay when it starts, so each case needs a World of its own, which
    // also starts its counts afresh.
    WorldOptions options;
    options.relay_limits = c.limits;
    World w(options);
    REQUIRE_WORLD(w);
    auto offline = w.viewer_config(kOtp);
    offline.target = w.host_id() == 123456789 ? 987654321 : 123456789;
    // Rate limited: the host uses request one, this loop request two, and the attempt after it is
    // refused. Busy: the loop runs zero times and the first viewer is already refused.
    for (int i = 0; i < c.attempts_that_pass; ++i)
      EXPECT_EQ(w.connect(offline).result.error().kind(), Kind::TargetOffline) << c.name;
    auto v = w.connect(offline);
    ASSERT_FALSE(v.result) << c.name;
    EXPECT_EQ(v.result.error().display(), c.text) << c.name;
  }
}

TEST(AuthenticationTest, UnreachableServerNamesTheConnectionError) {
  World w;
  REQUIRE_WORLD(w);
  auto config = w.viewer_config(kOtp);
  // The port number is kept after the stop, so the viewer dials the address where the relay was
  // listening until now.
  w.stop_relay();
  auto v = w.connect(config);
  ASSERT_FALSE(v.result);
  EXPECT_EQ(v.result.error().kind(), Kind::Unreachable);
  // Only the prefix is fixed; the rest is the text of the connection error itself.
  EXPECT_TRUE(v.result.error().display().starts_with("No se puede contactar con el servidor: ")) << v.result.error().display();
}

}  // namespace
}  // namespace tervalo::e2e
