#include "tervalo/app/host_event_pump.hpp"

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "apply_update.hpp"
#include "file_event_json.hpp"
#include "state_snapshot.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/app/ui_names.hpp"

namespace tervalo::app {

namespace he = core::host_event;
using ordered_json = nlohmann::ordered_json;

namespace {

// How long a host session waits for the user's answer, as the page counts it down.
constexpr int kApprovalTimeoutSeconds = 60;

const char* auth_text(proto::AuthKind kind) {
  // No default case, so the compiler can warn when a new kind has no text; a value outside the
  // enum falls through to the empty text.
  switch (kind) {
    case proto::AuthKind::OneTimePassword: return "Contraseña temporal";
    case proto::AuthKind::PermanentPassword: return "Contraseña fija";
    case proto::AuthKind::Approval: return "Aceptada manualmente";
  }
  return "";
}

const char* auth_fail_text(proto::AuthFailReason reason) {
  switch (reason) {
    case proto::AuthFailReason::WrongPassword: return "contraseña incorrecta";
    case proto::AuthFailReason::Locked: return "bloqueado por demasiados intentos";
    case proto::AuthFailReason::NotAllowed: return "tipo de acceso no permitido";
    case proto::AuthFailReason::BadVersion: return "versión no compatible";
  }
  return "";
}

std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives 0 and not a negative time.
  return seconds < 0 ? 0 : seconds;
}

void show_main_window(App& app, bool focus) {
  // The closure runs later, so it holds a reference to the ui, which must outlive it, and its own
  // copy of focus.
  app.ui.post([&ui = app.ui, focus] { ui.show_main_window(focus); });
}

// The lock for the assignment ends with that statement. It has to, since emit_host_status locks
// the status again.
void set_status(App& app, HostStatus status) {
  *app.state.status.lock() = std::move(status);
  emit_host_status(app);
}

// Approvals whose host session stopped waiting (60 s gone, or the session ended before it
// started) would otherwise stay for good: no session end follows them.
void prune_abandoned_approvals(Guarded<std::map<std::uint64_t, rt::OneshotSender<bool>>>::Ref& approvals) {
  std::erase_if(*approvals, [](const auto& entry) { return entry.second.is_closed(); });
}

void handle(App& app, he::Online) { set_status(app, HostStatus{.online = true, .connecting = false, .error = {}}); }

void handle(App& app, he::Offline e) {
  set_status(app, HostStatus{.online = false, .connecting = false, .error = std::move(e.error)});
}

void handle(App& app, he::ApprovalRequest e) {
  {
    std::optional<rt::OneshotSender<bool>> replaced;  // refuses the earlier wait, after the lock is released
    auto approvals = app.state.pending_approvals.lock();
    prune_abandoned_approvals(approvals);
    if (auto it = approvals->find(e.session); it != approvals->end()) replaced.emplace(std::move(it->second));
    approvals->insert_or_assign(e.session, std::move(e.reply));
  }
  show_main_window(app, true);
  app.ui.emit(MAIN_WINDOW, event::APPROVAL_REQUEST,
              ordered_json{{"session", e.session},
                           {"viewer", e.viewer},
                           {"from", e.from},
                           {"sas", e.sas_text},
                           {"timeout", kApprovalTimeoutSeconds}});
}

// The session is in the list before the page gets it. The window is shown without taking the
// focus, unlike for an approval or a chat, where the user has to react.
void handle(App& app, he::SessionStarted e) {
  app.state.sessions.lock()->push_back(SessionInfo{.session = e.session,
                                                   .viewer = std::move(e.viewer),
                                                   .from = std::move(e.from),
                                                   .auth = auth_text(e.auth),
                                                   .started = unix_seconds_now()});
  show_main_window(app, false);
  emit_host_sessions(app);
}

void handle(App& app, he::SessionEnded e) {
  std::erase_if(*app.state.sessions.lock(), [&](const SessionInfo& s) { return s.session == e.session; });
  {
    std::optional<rt::OneshotSender<bool>> dropped;  // refuses the wait, after the lock is released
    auto approvals = app.state.pending_approvals.lock();
    if (auto it = approvals->find(e.session); it != approvals->end()) {
      dropped.emplace(std::move(it->second));
      approvals->erase(it);
    }
    prune_abandoned_approvals(approvals);
  }
  emit_host_sessions(app);
  app.ui.emit(MAIN_WINDOW, event::HOST_SESSION_ENDED, ordered_json{{"session", e.session}, {"reason", e.reason}});
  apply_pending_update(app);
}

void handle(App& app, he::AuthFailed e) {
  app.ui.emit(MAIN_WINDOW, event::AUTH_FAILED,
              ordered_json{{"viewer", e.viewer}, {"from", e.from}, {"reason", auth_fail_text(e.reason)}});
}

void handle(App& app, he::Chat e) {
  show_main_window(app, true);
  app.ui.emit(MAIN_WINDOW, event::HOST_CHAT, ordered_json{{"session", e.session}, {"text", e.text}});
}

void handle(App& app, he::File e) {
  ordered_json payload = file_event_json(e.event);
  payload["session"] = e.session;
  app.ui.emit(MAIN_WINDOW, event::HOST_FILE, payload);
}

void handle(App& app, he::UpdateReady e) {
  *app.state.pending_update.lock() =
      PendingUpdate{.installer = std::move(e.path), .sha256 = std::move(e.sha256), .signature = std::move(e.signature)};
  app.ui.emit(MAIN_WINDOW, event::UPDATE_READY, nlohmann::json::object());
  apply_pending_update(app);
}

}  // namespace

void emit_host_status(App& app) {
  auto status = app.state.status.lock();
  app.ui.emit(MAIN_WINDOW, event::HOST_STATUS, host_status_json(*status));
}

void emit_host_sessions(App& app) {
  auto sessions = app.state.sessions.lock();
  ordered_json list = ordered_json::array();
  for (const SessionInfo& s : *sessions) list.push_back(session_info_json(s));
  app.ui.emit(MAIN_WINDOW, event::HOST_SESSIONS, list);
}

void handle_host_event(App& app, core::HostEvent event) {
  std::visit([&app](auto&& e) { handle(app, std::move(e)); }, std::move(event));
}

asio::awaitable<void> host_event_pump(App& app, rt::Receiver<core::HostEvent> events) {
  // An empty result from recv ends the loop and with it the coroutine.
  while (auto event = co_await events.recv()) {
    // The try is inside the loop so that an event whose handling throws is logged and lost, while
    // the next ones are still served.
    try {
      handle_host_event(app, std::move(*event));
    } catch (const std::exception& e) {
      app_log()->error("fallo al atender un evento del anfitrión: {}", e.what());
    } catch (...) {
      app_log()->error("fallo al atender un evento del anfitrión");
    }
  }
}

}  // namespace tervalo::app
