#pragma once

// Everything the host side reports reaches the main window through here: each HostEvent changes
// AppState and becomes a UI event for the window "main".

#include <asio/awaitable.hpp>

#include "tervalo/app/app.hpp"
#include "tervalo/core/host_event.hpp"
#include "tervalo/rt/channel.hpp"

namespace tervalo::app {

// The one reader of the HostEvent queue, for the life of the process: handles the events in
// queue order and ends once the queue is closed and empty. What one event throws is logged and
// the next event is handled.
asio::awaitable<void> host_event_pump(App& app, rt::Receiver<core::HostEvent> events);

// One event: its state change, the main window brought forward where the user must see it, its
// UI event; a session end or a new update also tries to start a pending update.
void handle_host_event(App& app, core::HostEvent event);

// "host-status" with a copy of `status`, sent while its lock is held.
void emit_host_status(App& app);
// "host-sessions" with a copy of `sessions`, sent while its lock is held.
void emit_host_sessions(App& app);

}  // namespace tervalo::app
