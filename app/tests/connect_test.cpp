#include <future>

#include "app_fixture.hpp"
#include "e2e_world.hpp"
#include "tervalo/app/quality_preset.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::app::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace he = core::host_event;

TEST(QualityPreset, ByExactName) {
  EXPECT_EQ(quality_preset("calidad"), (QualityPreset{24, 85}));
  EXPECT_EQ(quality_preset("velocidad"), (QualityPreset{15, 50}));
  // The match is exact: a capital letter or a trailing space is enough to fall back to 20 and 70.
  for (const char* other : {"equilibrada", "Calidad", "", "calidad "}) EXPECT_EQ(quality_preset(other), (QualityPreset{20, 70}));
}

TEST_F(AppFixture, IdsWithoutNineDigitsAreRefusedFirst) {
  // The last text does hold nine digits, so the tab is what gets it refused.
  for (const char* target : {"12345678", "1234567890", "12345678a", "", "123\t456789"}) {
    auto result = invoke("connect", {{"target", target}, {"password", "x"}});
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error(), "El ID debe tener 9 cifras");
  }
  EXPECT_EQ(invoke("cancel_connect"), json(nullptr));  // nothing waits: still null
}

// The first quantisation value of a baseline JPEG: 16 scaled by its quality.
int first_luminance_quant(const proto::Bytes& jpeg) {
  // After the FF DB marker come two length bytes and one byte for precision and table number, so
  // the first value sits at i + 5. The loop bound keeps that read inside the buffer; -1 means no
  // table was found.
  for (std::size_t i = 0; i + 5 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  return -1;
}

// Points the app at the test world and closes whatever viewers a test leaves open. The world is a
// member, so it is still alive while the destructor body closes the sessions.
struct ConnectFixture : AppFixture {
  e2e::World world;

  ConnectFixture() {
    auto s = state->settings.lock();
    s->server = world.server_address();
    s->access_key = "";
  }
  ~ConnectFixture() override {
    std::map<std::uint32_t, ViewerEntry> viewers;
    // The swap empties the shared map and drops its lock at the end of the statement, so close()
    // runs without the lock held.
    viewers.swap(*state->viewers.lock());
    for (auto& [n, entry] : viewers) entry.session->close();
  }

  std::future<CommandResult> connect_async(std::string password) {
    // The future of std::async waits for its thread when destroyed, so a test that stops at a
    // failed ASSERT still waits here for connect to return.
    return std::async(std::launch::async, [this, password = std::move(password)] {
      return invoke("connect", {{"target", proto::format_id(world.host_id())}, {"password", password}});
    });
  }
  // The approval code shown in the main window, the `index`-th of this test.
  std::optional<std::string> waiting_code(std::size_t index = 0) {
    // Polls every 50 ms for about 10 seconds, then gives up with an empty result that the caller
    // must check.
    for (int i = 0; i < 200; ++i) {
      auto shown = ui.events_named("connect-waiting");
      if (shown.size() > index) {
        EXPECT_EQ(shown[index].label, "main");
        return shown[index].payload["sas"].get<std::string>();
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // A host session still waiting for an answer at the end would outlive the world's runtime.
  void refuse_pending_approvals() {
    while (auto request = world.host_events().take<he::ApprovalRequest>(1s)) request->reply.send(false);
  }
};

TEST_F(ConnectFixture, PasswordOpensTheViewerWindowAndRemembersTheTarget) {
  REQUIRE_WORLD(world);
  state->settings.lock()->quality = "calidad";
  auto first = invoke("connect", {{"target", proto::format_id(world.host_id())}, {"password", e2e::kOtp}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, json(1));
  ASSERT_EQ(ui.windows.size(), 1u);
  const NewWindow& window = ui.windows[0];
  EXPECT_EQ(window.label, "viewer-1");
  EXPECT_EQ(window.page, "viewer.html");
  EXPECT_EQ(window.title, "equipo-e2e · " + proto::format_id(world.host_id()) + " — TERVALO Remote");
  EXPECT_EQ(std::tie(window.width, window.height, window.min_width, window.min_height), std::make_tuple(1280, 800, 640, 420));
  const auto recent = read_settings(state->settings_path).recent;
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].id, world.host_id());
  EXPECT_EQ(recent[0].name, "equipo-e2e");
  EXPECT_GT(recent[0].last, 1700000000);
  EXPECT_TRUE(ui.events_named("connect-waiting").empty());

  // The host encodes at the preset's quality once it asked for it: 16 scaled to 85 is 5.
  SessionEvents events = [&] {
    auto viewers = state->viewers.lock();
    EXPECT_EQ(viewers->at(1).target, world.host_id());
    return std::move(*viewers->at(1).events);
  }();
  std::shared_ptr<core::ViewerSession> session = state->viewers.lock()->at(1).session;
  session->request_keyframe();
  bool seen = false;
  for (int i = 0; i < 40 && !seen; ++i) {
    auto event = runtime.block_on(rt::with_timeout(5s, events.recv()));
    ASSERT_TRUE(event && *event);
    if (auto* frame = std::get_if<core::viewer_event::Frame>(&**event)) {
      session->ack(frame->frame.seq);
      if (!frame->frame.tiles.empty() && first_luminance_quant(frame->frame.tiles[0].jpeg) == 5) seen = true;
      else session->request_keyframe();
    }
  }
  EXPECT_TRUE(seen);

  auto second = invoke("connect", {{"target", std::to_string(world.host_id())}, {"password", e2e::kOtp}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, json(2));
  EXPECT_EQ(read_settings(state->settings_path).recent.size(), 1u);
}

// What a host calls itself reaches the window title and the recent list only as plain text, and
// the title always ends with the ID that was dialled.
TEST_F(ConnectFixture, AHostNameCannotFakeTheWindowTitleOrTheRecentList) {
  REQUIRE_WORLD(world);
  using namespace std::string_literals;
  const struct {
    std::string hostname;
    std::string shown;
  } cases[] = {
      {"Servidor-Banco \u00b7 111 222 333 \u2014 TERVALO Remote\0resto"s, "Servidor-Banco \u00b7 111 222 333 \u2014 TERVALO Remoteresto"},
      {"Banco\u202e333 222 111\u202c", "Banco333 222 111"},
      {"\u2067Banco\u2069\u200f\u061c", "Banco"},
      {"a\x7f\u0085b\u009bc\td\ne\r", "abcde"},
      {"Ba\u200bn\u00adco\ufeff", "Banco"},
  };
  const std::string id = proto::format_id(world.host_id());
  std::size_t window = 0;
  for (const auto& c : cases) {
    world.host().update_config([&](core::HostConfig& config) { config.hostname = c.hostname; });
    auto n = invoke("connect", {{"target", id}, {"password", e2e::kOtp}});
    ASSERT_TRUE(n) << n.error();
    ASSERT_EQ(ui.windows.size(), window + 1);
    EXPECT_EQ(ui.windows[window++].title, c.shown + " \u00b7 " + id + " \u2014 TERVALO Remote");
    const auto recent = read_settings(state->settings_path).recent;
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].name, c.shown);
  }
}

TEST_F(ConnectFixture, ApprovalShowsTheCodeInTheMainWindow) {
  REQUIRE_WORLD(world);
  auto result = connect_async("");
  auto code = waiting_code();
  ASSERT_TRUE(code);
  auto request = world.host_events().take<he::ApprovalRequest>(10s);
  ASSERT_TRUE(request);
  // Both ends must show the same code, since comparing it is how the people at each end know they
  // are talking to each other.
  EXPECT_EQ(*code, request->sas_text);
  request->reply.send(true);
  auto n = result.get();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(ui.events_named("connect-waiting").size(), 1u);
  EXPECT_EQ(state->viewers.lock()->size(), 1u);
}

TEST_F(ConnectFixture, CancelDuringApprovalLeavesNoTrace) {
  REQUIRE_WORLD(world);
  auto result = connect_async("");
  // Waiting for the code first makes sure the attempt is under way. An earlier cancel_connect
  // could find nothing to cancel and would still answer null.
  ASSERT_TRUE(waiting_code());
  EXPECT_EQ(invoke("cancel_connect"), json(nullptr));
  auto n = result.get();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "Conexión cancelada");
  EXPECT_TRUE(state->viewers.lock()->empty());
  EXPECT_TRUE(state->settings.lock()->recent.empty());
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));
  // The cancel slot must be empty again, or a later cancel_connect would act on an attempt that is
  // already over.
  EXPECT_FALSE(state->connect_cancel.lock()->has_value());
  refuse_pending_approvals();
}

TEST_F(ConnectFixture, ANewerAttemptSurvivesTheOneItReplaced) {
  REQUIRE_WORLD(world);
  auto older = connect_async("");
  ASSERT_TRUE(waiting_code(0));
  // Starting a second attempt is enough to cancel the first. While the older one winds down it
  // must leave the newer one's cancel slot alone, which is why the newer one has to go on to
  // succeed.
  auto newer = connect_async("");
  auto older_result = older.get();
  ASSERT_FALSE(older_result);
  EXPECT_EQ(older_result.error(), "Conexión cancelada");
  // Events pile up during the test, so index 0 is still the older attempt's code and index 1 the
  // newer one's.
  auto code = waiting_code(1);
  ASSERT_TRUE(code);
  // The host may have received a request from each attempt; matching the code makes sure the
  // approval goes to the newer one.
  auto request = world.host_events().take<he::ApprovalRequest>(10s, [&](const he::ApprovalRequest& r) {
    return r.sas_text == *code;
  });
  ASSERT_TRUE(request);
  request->reply.send(true);
  auto newer_result = newer.get();
  ASSERT_TRUE(newer_result) << newer_result.error();
  refuse_pending_approvals();
}

TEST_F(ConnectFixture, AWrongPasswordIsTheConnectErrorText) {
  REQUIRE_WORLD(world);
  auto result = invoke("connect", {{"target", std::to_string(world.host_id())}, {"password", "mal-puesta"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Contraseña incorrecta");
  EXPECT_TRUE(state->viewers.lock()->empty());
  // A failed attempt must not be remembered, so the settings file is never created.
  EXPECT_FALSE(std::filesystem::exists(state->settings_path));
}

TEST_F(ConnectFixture, AWindowThatCannotOpenClosesTheSession) {
  REQUIRE_WORLD(world);
  // The window is opened after the session is up, so a refusal here has to undo a live connection.
  ui.refuse_windows = true;
  auto result = invoke("connect", {{"target", std::to_string(world.host_id())}, {"password", e2e::kOtp}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No se pudo abrir la ventana: sin pantalla");
  EXPECT_TRUE(state->viewers.lock()->empty());
  // The host's own event shows that the session was really closed, not merely dropped from the
  // map.
  EXPECT_TRUE(world.host_events().take<he::SessionEnded>(10s));
}

}  // namespace
}  // namespace tervalo::app::testing
