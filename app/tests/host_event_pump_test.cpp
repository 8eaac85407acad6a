#include "tervalo/app/host_event_pump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app_fixture.hpp"
#include "running_pump.hpp"
#include "tervalo/app/app_log.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::app::testing {
namespace {

namespace he = core::host_event;
namespace fe = core::file_event;
using nlohmann::json;

struct HostEventPumpTest : AppFixture {
  // Goes round the queue and the pump. RecordingUi runs posted operations at once, so work posted
  // through it is also done when this returns.
  void feed(core::HostEvent event) { handle_host_event(*app, std::move(event)); }

  // What reached the windows since the last call, and the show_main_window calls that were posted
  // to the UI thread before.
  std::vector<EmittedEvent> take_events() {
    std::lock_guard lock(ui.mutex);
    return std::exchange(ui.events, {});
  }
  std::vector<bool> take_shown() {
    ui.settle();
    std::lock_guard lock(ui.mutex);
    return std::exchange(ui.main_shown, {});
  }

  // The sender is moved into the event, so the test keeps only the receiver and can tell from it
  // whether the stored request still exists.
  he::ApprovalRequest approval(std::uint64_t session, rt::OneshotSender<bool> reply) {
    return he::ApprovalRequest{session, "visor", "10.0.0.9", "123 456", std::move(reply)};
  }
  // Keys come in the container's own iteration order, and the tests compare them with ascending
  // ids.
  std::vector<std::uint64_t> approval_keys() {
    std::vector<std::uint64_t> keys;
    for (const auto& [session, reply] : *state->pending_approvals.lock()) keys.push_back(session);
    return keys;
  }
};

void expect_one_event(const std::vector<EmittedEvent>& got, const std::string& event, const json& payload,
                      const std::string& what) {
  // Must be fatal, because the lines below index got[0]. It leaves only this helper, so a table
  // loop goes on with its next case.
  ASSERT_EQ(got.size(), 1U) << what;
  EXPECT_EQ(got[0].label, "main") << what;
  EXPECT_EQ(got[0].event, event) << what;
  EXPECT_EQ(got[0].payload, payload) << what << ": " << got[0].payload.dump();
}

TEST_F(HostEventPumpTest, EachEventBecomesItsUiEventAndBringsTheWindowForwardOnlyWhereTheUserMustAct) {
  struct Case {
    // A factory rather than an event: building the vector copies each Case, and make() then gives
    // a fresh event that feed can consume.
    std::string what;
    std::function<core::HostEvent()> make;
    std::string event;
    json payload;
    // Empty means no call at all, {true} one call that asks for the focus; {false} would be a
    // window shown without it.
    std::vector<bool> shown;  // show_main_window calls: whether each asked for the focus
  };
  // For a file event the session is added beside the transfer's own id: File{3, Progress{4, 10,
  // 5}} gives session 3, id 5, done 4 and total 10. A Completed without a path gives a null path,
  // not a missing key. The update payload is written json::object() because empty braces would
  // make a JSON null.
  const std::vector<Case> cases = {
      {"online", [] { return he::Online{42}; }, "host-status",
       {{"online", true}, {"connecting", false}, {"error", nullptr}}, {}},
      {"offline", [] { return he::Offline{"sin red"}; }, "host-status",
       {{"online", false}, {"connecting", false}, {"error", "sin red"}}, {}},
      {"wrong password", [] { return he::AuthFailed{"v", "f", proto::AuthFailReason::WrongPassword}; },
       "auth-failed", {{"viewer", "v"}, {"from", "f"}, {"reason", "contraseña incorrecta"}}, {}},
      {"locked", [] { return he::AuthFailed{"v", "f", proto::AuthFailReason::Locked}; }, "auth-failed",
       {{"viewer", "v"}, {"from", "f"}, {"reason", "bloqueado por demasiados intentos"}}, {}},
      {"not allowed", [] { return he::AuthFailed{"v", "f", proto::AuthFailReason::NotAllowed}; }, "auth-failed",
       {{"viewer", "v"}, {"from", "f"}, {"reason", "tipo de acceso no permitido"}}, {}},
      {"bad version", [] { return he::AuthFailed{"v", "f", proto::AuthFailReason::BadVersion}; }, "auth-failed",
       {{"viewer", "v"}, {"from", "f"}, {"reason", "versión no compatible"}}, {}},
      {"chat", [] { return he::Chat{3, "hola ñ"}; }, "host-chat", {{"session", 3}, {"text", "hola ñ"}}, {true}},
      {"file started", [] { return he::File{3, fe::Started{"a.txt", 10, 5, true}}; }, "host-file",
       {{"kind", "started"}, {"id", 5}, {"name", "a.txt"}, {"size", 10}, {"incoming", true}, {"session", 3}}, {}},
      {"file progress", [] { return he::File{3, fe::Progress{4, 10, 5}}; }, "host-file",
       {{"kind", "progress"}, {"id", 5}, {"done", 4}, {"total", 10}, {"session", 3}}, {}},
      {"file received", [] { return he::File{3, fe::Completed{"a.txt", "/d/a.txt", 5}}; }, "host-file",
       {{"kind", "completed"}, {"id", 5}, {"name", "a.txt"}, {"path", "/d/a.txt"}, {"session", 3}}, {}},
      {"file sent", [] { return he::File{3, fe::Completed{"a.txt", std::nullopt, 7}}; }, "host-file",
       {{"kind", "completed"}, {"id", 7}, {"name", "a.txt"}, {"path", nullptr}, {"session", 3}}, {}},
      {"file failed", [] { return he::File{3, fe::Failed{"a.txt", "disco lleno", 5}}; }, "host-file",
       {{"kind", "failed"}, {"id", 5}, {"name", "a.txt"}, {"error", "disco lleno"}, {"session", 3}}, {}},
      {"update ready", [] { return he::UpdateReady{"/no/existe/instalador", core::UpdateKind::App, {}, {}}; },
       "update-ready", json::object(), {}},
  };
  // All cases share one app. Both lists are drained in each round, so an extra event or window
  // call counts against the case that caused it.
  for (const Case& c : cases) {
    feed(c.make());
    expect_one_event(take_events(), c.event, c.payload, c.what);
    EXPECT_EQ(take_shown(), c.shown) << c.what;
  }
  // None of them touched the host sessions or the approvals.
  EXPECT_TRUE(state->sessions.lock()->empty());
  EXPECT_TRUE(state->pending_approvals.lock()->empty());
}

TEST_F(HostEventPumpTest, OnlineAndOfflineSetTheStatusAndNothingSetsConnectingAgain) {
  // The fields are online, connecting and error, in the payload's order: the application starts
  // offline and connecting, with no error.
  EXPECT_EQ(*state->status.lock(), (HostStatus{false, true, std::nullopt}));
  feed(he::Offline{"primero"});
  feed(he::Offline{"segundo"});
  auto got = take_events();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].payload, (json{{"online", false}, {"connecting", false}, {"error", "primero"}}));
  EXPECT_EQ(got[1].payload, (json{{"online", false}, {"connecting", false}, {"error", "segundo"}}));
  // The state keeps only the latest error, while the windows were told of both.
  EXPECT_EQ(*state->status.lock(), (HostStatus{false, false, "segundo"}));
  feed(he::Online{1});
  // Going online must also clear the error; otherwise "segundo" would stay beside an online
  // status.
  EXPECT_EQ(*state->status.lock(), (HostStatus{true, false, std::nullopt}));
}

TEST_F(HostEventPumpTest, SessionsAreListedWithTheirAuthTextAndRemovedAtTheirEnd) {
  // Whole seconds, cut down and read before the first feed, so a start time cut the same way
  // cannot be smaller: 100.9 gives 100, and a session started at 100.95 also gives 100. The upper
  // bound of 5 seconds leaves room for a slow run.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  feed(he::SessionStarted{1, "ana", "10.0.0.1", proto::AuthKind::OneTimePassword});
  feed(he::SessionStarted{2, "luis", "10.0.0.2", proto::AuthKind::PermanentPassword});
  feed(he::SessionStarted{3, "eva", "10.0.0.3", proto::AuthKind::Approval});
  EXPECT_EQ(take_shown(), (std::vector<bool>{false, false, false}));  // shown, never focused

  // A copy, so it still shows all three sessions after later events change the list.
  const auto sessions = *state->sessions.lock();
  ASSERT_EQ(sessions.size(), 3U);
  EXPECT_EQ(sessions[0].auth, "Contraseña temporal");
  EXPECT_EQ(sessions[1].auth, "Contraseña fija");
  EXPECT_EQ(sessions[2].auth, "Aceptada manualmente");
  const std::int64_t started = sessions[0].started;
  EXPECT_GE(started, before);
  EXPECT_LE(started, before + 5);

  // Each start sends the whole list as it then stands, not just the new session: the first event
  // has one entry and the third has three.
  auto got = take_events();
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].event, "host-sessions");
  // json::array makes the outer braces a list of one object. The start time is taken from the
  // state, since the clock's value cannot be known beforehand.
  EXPECT_EQ(got[0].payload, json::array({{{"session", 1},
                                          {"viewer", "ana"},
                                          {"from", "10.0.0.1"},
                                          {"auth", "Contraseña temporal"},
                                          {"started", started}}}));
  EXPECT_EQ(got[2].payload.size(), 3U);

  feed(he::SessionEnded{2, "El visor ha cerrado la sesión"});
  got = take_events();
  // The order matters here: the shortened list comes first, then the notice with the reason.
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].event, "host-sessions");
  ASSERT_EQ(got[0].payload.size(), 2U);
  // Removing session 2 keeps the others in their order, 1 before 3.
  EXPECT_EQ(got[0].payload[0]["session"], 1);
  EXPECT_EQ(got[0].payload[1]["session"], 3);
  EXPECT_EQ(got[1].event, "host-session-ended");
  EXPECT_EQ(got[1].payload, (json{{"session", 2}, {"reason", "El visor ha cerrado la sesión"}}));

  // An id that is not listed still gives both events, with the list unchanged.
  feed(he::SessionEnded{77, "x"});
  got = take_events();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].payload.size(), 2U);
  EXPECT_EQ(got[1].payload, (json{{"session", 77}, {"reason", "x"}}));
  // The starts' calls were taken above, so this shows that neither end brought the window forward.
  EXPECT_TRUE(take_shown().empty());
}

TEST_F(HostEventPumpTest, ApprovalRequestIsKeptUntilItsSessionEndsAndAReplacedOneIsRefused) {
  auto [first_tx, first_rx] = rt::oneshot<bool>();
  feed(approval(5, std::move(first_tx)));
  expect_one_event(take_events(), "approval-request",
                   {{"session", 5}, {"viewer", "visor"}, {"from", "10.0.0.9"}, {"sas", "123 456"}, {"timeout", 60}},
                   "request");
  EXPECT_EQ(take_shown(), std::vector<bool>{true});
  EXPECT_EQ(approval_keys(), std::vector<std::uint64_t>{5});

  auto [second_tx, second_rx] = rt::oneshot<bool>();
  // The same session id again: the new sender takes the stored one's place, and destroying the old
  // sender is what the first receiver notices.
  feed(approval(5, std::move(second_tx)));
  EXPECT_EQ(first_rx.try_recv().error(), rt::OneshotError::dropped);  // read as a refusal
  // empty means that the sender is alive and no answer has come; dropped means that none can come
  // any more.
  EXPECT_EQ(second_rx.try_recv().error(), rt::OneshotError::empty);

  // Session 5 was never started here, so the end event must clear the approval even when no listed
  // session has that id.
  feed(he::SessionEnded{5, "fin"});
  EXPECT_EQ(second_rx.try_recv().error(), rt::OneshotError::dropped);
  EXPECT_TRUE(approval_keys().empty());
}

TEST_F(HostEventPumpTest, AnApprovalNobodyWaitsForAnyMoreIsPruned) {
  auto [waiting_tx, waiting_rx] = rt::oneshot<bool>();
  auto [abandoned_tx, abandoned_rx] = rt::oneshot<bool>();
  feed(approval(7, std::move(waiting_tx)));
  feed(approval(8, std::move(abandoned_tx)));
  EXPECT_EQ(approval_keys(), (std::vector<std::uint64_t>{7, 8}));

  abandoned_rx.close();  // session 8 stopped waiting: it never started, so no end follows
  auto [later_tx, later_rx] = rt::oneshot<bool>();
  // Handling a new request also sweeps out entries whose receiver is closed: 8 goes, 9 is added
  // and 7 stays.
  feed(approval(9, std::move(later_tx)));
  EXPECT_EQ(approval_keys(), (std::vector<std::uint64_t>{7, 9}));

  later_rx.close();
  // The end of an unrelated session sweeps too: session 1 has no approval, yet the closed 9 goes.
  feed(he::SessionEnded{1, "otra"});
  EXPECT_EQ(approval_keys(), std::vector<std::uint64_t>{7});
  EXPECT_EQ(waiting_rx.try_recv().error(), rt::OneshotError::empty);  // still waiting for the user
}

// A window layer that fails on one event.
struct FailingUi : RecordingUi {
  void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    // Thrown before the base class is called, so the chat is not recorded and the recorder's mutex
    // is not held.
    if (event == "host-chat") throw std::runtime_error("ventana rota");
    RecordingUi::emit(label, event, payload);
  }
};

// Locals go in reverse order: the pump is declared last so that it is stopped and joined before
// the app, the window layer and the log capture it uses are destroyed.
TEST_F(HostEventPumpTest, PumpHandlesTheQueueInOrderAndOutlivesAFailingEvent) {
  tervalo::testing::LogCapture log(app_log(), "%l %v");
  FailingUi failing;
  // Shares the fixture's state and runtime and differs only in its window layer.
  App failing_app{*state, failing, runtime};
  // Moves the receiving end out of the fixture, so a test can start only one pump this way.
  RunningPump pump(runtime, failing_app, std::move(*host_events));
  host->emit(he::Offline{"uno"});
  host->emit(he::Chat{1, "hola"});
  host->emit(he::Online{9});

  // The second host-status comes from the event queued after the chat, so its arrival shows that
  // the pump went on past the failure.
  EXPECT_TRUE(eventually([&] { return failing.events_named("host-status").size() == 2; }));
  const auto statuses = failing.events_named("host-status");
  ASSERT_EQ(statuses.size(), 2U);
  EXPECT_EQ(statuses[0].payload["error"], "uno");
  EXPECT_EQ(statuses[1].payload["online"], true);
  EXPECT_TRUE(log.line_starting("error fallo al atender un evento del anfitrión: ventana rota"));
}

}  // namespace
}  // namespace tervalo::app::testing
