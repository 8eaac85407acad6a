#include "tervalo/app/connect_progress_relay.hpp"

#include <exception>

#include "tervalo/app/crash_hook.hpp"
#include "tervalo/app/ui_names.hpp"

namespace tervalo::app {

asio::awaitable<void> connect_progress_relay(core::ViewerEventReceiver session_events, App& app,
                                             core::ViewerEventSender window_events) {
  try {
    for (;;) {
      auto event = co_await session_events.recv();
      if (!event) co_return;
      if (auto* waiting = std::get_if<core::viewer_event::Waiting>(&*event)) {
        app.ui.emit(MAIN_WINDOW, event::CONNECT_WAITING, {{"sas", waiting->sas}});
        continue;
      }
      if (!window_events.send(std::move(*event))) co_return;
    }
  } catch (...) {
    if (!rt::detail::is_operation_aborted(std::current_exception())) {
      record_escaped_exception("connect_progress_relay", std::current_exception());
    }
  }
}

}  // namespace tervalo::app
