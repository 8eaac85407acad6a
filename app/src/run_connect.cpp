#include "run_connect.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "connect_progress.hpp"
#include "plain_name.hpp"
#include "settings_file.hpp"

#include "tervalo/app/crash_hook.hpp"
#include "tervalo/app/quality_preset.hpp"
#include "tervalo/app/session_events.hpp"
#include "tervalo/app/ui_names.hpp"
#include "tervalo/core/host_config.hpp"
#include "tervalo/core/viewer_connect.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/rt/oneshot.hpp"
#include "tervalo/rt/select.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::app {
namespace {

using ConnectResult = std::expected<core::ViewerSession, core::ConnectError>;

// Tells the attempts of this process apart in the one cancel slot.
std::atomic<std::uint64_t> next_attempt{1};

// Clamped at zero, so a clock set before 1970 gives 0 and not a negative time.
std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// viewer_connect wants a task of its own; its result comes back through `result`.
asio::awaitable<void> connect_attempt(core::ViewerConfig config, core::ViewerEventSender events,
                                      rt::BlockingPool& pool, rt::OneshotSender<ConnectResult> result) {
  try {
    result.send(co_await core::viewer_connect(std::move(config), std::move(events), pool));
  } catch (...) {
    // An abort is the normal end of an abandoned attempt and is not recorded as a crash. Either
    // way nothing is sent, and the waiting side sees the sender dropped.
    if (!rt::detail::is_operation_aborted(std::current_exception())) {
      record_escaped_exception("viewer_connect", std::current_exception());
    }
  }
}

struct Connected {
  core::ViewerSession session;
  SessionEvents events;
};

// The session and its events, or the text the user reads; the attempt is abandoned when the cancel
// comes first. While it connects, the session's queue is read only to show the approval code: once
// an event is anything else, the session runs and the rest of the queue is left to its window.
asio::awaitable<std::expected<Connected, std::string>> connect_unless_cancelled(
    App& app, core::ViewerConfig config, core::ViewerEventReceiver events, core::ViewerEventSender events_tx,
    rt::OneshotReceiver<std::monostate> cancel) {
  auto [result_tx, result_rx] = rt::oneshot<ConnectResult>();
  rt::AbortOnDrop<void> attempt(rt::spawn(
      app.runtime.executor(),
      connect_attempt(std::move(config), std::move(events_tx), app.runtime.blocking(), std::move(result_tx))));
  rt::Selector selector(co_await asio::this_coro::executor);
  selector.watch(cancel);
  selector.watch(result_rx);
  selector.watch(events);
  std::optional<core::ViewerEvent> first;
  for (;;) {
    // A dropped sender is a cancel too: a newer attempt took the slot.
    if (auto c = cancel.try_recv(); c || c.error() == rt::OneshotError::dropped)
      co_return std::unexpected(std::string("Conexión cancelada"));
    auto result = result_rx.try_recv();
    if (result) {
      if (!*result) co_return std::unexpected(result->error().display());
      co_return Connected{std::move(**result), SessionEvents(std::move(events), std::move(first))};
    }
    if (result.error() == rt::OneshotError::dropped)
      co_return std::unexpected(core::ConnectError::other("el intento de conexión se ha interrumpido").display());
    while (!first) {
      auto event = events.try_recv();
      if (!event) break;
      first = show_connect_progress(app, std::move(*event));
    }
    co_await selector.wait();
  }
}

// Creates the window on the UI thread and waits for the answer.
asio::awaitable<std::expected<void, std::string>> open_window_on_ui(Ui& ui, NewWindow window) {
  auto [tx, rx] = rt::oneshot<std::expected<void, std::string>>();
  auto reply = std::make_shared<rt::OneshotSender<std::expected<void, std::string>>>(std::move(tx));
  // The window is opened on the UI thread, and its outcome comes back to this coroutine through
  // the one-shot, so no executor thread blocks meanwhile.
  ui.post([&ui, window = std::move(window), reply] { reply->send(ui.open_window(window)); });
  auto opened = co_await rx.recv();
  if (!opened) co_return std::unexpected(std::string("la interfaz ya no responde"));
  co_return std::move(*opened);
}

// A session without a window would run unseen and hold back every update.
void close_windowless_viewer(AppState& state, std::uint32_t n) {
  // The entry is moved out under the lock and closed after its release, so the close never runs
  // with the viewer table locked. A number that is not in the table does nothing.
  std::optional<ViewerEntry> entry;
  {
    auto viewers = state.viewers.lock();
    if (auto node = viewers->extract(n)) entry.emplace(std::move(node.mapped()));
  }
  if (entry) entry->session->close();
}

}  // namespace

asio::awaitable<std::expected<std::uint32_t, std::string>> run_connect(App& app, std::uint64_t target,
                                                                       std::string password) {
  core::ViewerConfig config;
  std::string quality;
  {
    auto settings = app.state.settings.lock();
    config.server = settings->server;
    config.access_key = core::access_key_from_setting(settings->access_key);
    config.download_dir = effective_download_dir(*settings);
    quality = settings->quality;
  }
  config.password = std::move(password);
  config.target = target;
  config.viewer_name = app.state.hostname;

  auto [events_tx, events] = rt::unbounded_channel<core::ViewerEvent>();

  const std::uint64_t attempt = next_attempt.fetch_add(1);
  auto [cancel_tx, cancel_rx] = rt::oneshot<std::monostate>();
  std::optional<ConnectCancel> replaced;
  {
    auto slot = app.state.connect_cancel.lock();
    replaced = std::exchange(*slot, ConnectCancel{attempt, std::move(cancel_tx)});
  }
  replaced.reset();  // the attempt that waited on it ends as cancelled

  auto connected = co_await connect_unless_cancelled(app, std::move(config), std::move(events), std::move(events_tx),
                                                     std::move(cancel_rx));

  std::optional<ConnectCancel> own;
  {
    auto slot = app.state.connect_cancel.lock();
    if (*slot && (*slot)->attempt == attempt) own = std::exchange(*slot, std::nullopt);
  }
  own.reset();
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  core::ViewerSession& session = connected->session;

  const QualityPreset preset = quality_preset(quality);
  session.set_quality(preset.fps, preset.jpeg_quality);
  const std::string name = plain_name(session.host_info().hostname);
  const std::uint32_t n = app.state.take_viewer_number();
  {
    ViewerEntry entry{.name = name,
                      .session = std::make_shared<core::ViewerSession>(std::move(session)),
                      .events = std::move(connected->events),
                      .target = target};
    app.state.viewers.lock()->emplace(n, std::move(entry));
  }
  remember_recent(*app.state.settings.lock(), target, name, unix_seconds_now());
  (void)persist_settings(app.state);  // logged there; the connection stands

  NewWindow window{.label = viewer_window_label(n),
                  .page = "viewer.html",
                  .title = fmt::format("{} · {} — TERVALO Remote", name, proto::format_id(target)),
                  .width = 1280,
                  .height = 800,
                  .min_width = 640,
                  .min_height = 420};
  if (auto opened = co_await open_window_on_ui(app.ui, std::move(window)); !opened) {
    close_windowless_viewer(app.state, n);
    co_return std::unexpected(fmt::format("No se pudo abrir la ventana: {}", opened.error()));
  }
  co_return n;
}

}  // namespace tervalo::app
