#include "tervalo/app/connect_progress_relay.hpp"

#include <exception>

#include "tervalo/app/app_log.hpp"

namespace tervalo::app {

asio::awaitable<void> connect_progress_relay(core::ViewerEventReceiver session_events, App& app,
                                             core::ViewerEventSender window_events) {
  try {
    for (;;) {
      auto event = co_await session_events.recv();
      if (!event) co_return;
      if (auto* waiting = std::get_if<core::viewer_event::Waiting>(&*event)) {
        app.ui.emit("main", "connect-waiting", {{"sas", waiting->sas}});
        continue;
      }
      if (!window_events.send(std::move(*event))) co_return;
    }
  } catch (const std::exception& e) {
    app_log()->error("el reenvío de eventos de la conexión ha fallado: {}", e.what());
  }
}

}  // namespace tervalo::app
