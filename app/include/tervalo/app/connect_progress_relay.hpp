#pragma once

#include <asio/awaitable.hpp>

#include "tervalo/app/app.hpp"
#include "tervalo/core/viewer_event.hpp"

namespace tervalo::app {

// Carries one attempt's session events to its window's queue, the approval code to the main
// window instead. Ends when the session's senders or the window's receiver are gone.
asio::awaitable<void> connect_progress_relay(core::ViewerEventReceiver session_events, App& app,
                                             core::ViewerEventSender window_events);

}  // namespace tervalo::app
