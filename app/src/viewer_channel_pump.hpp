#pragma once

// Turns one viewer session's events into messages on its window's channel: frames as raw bytes,
// everything else as JSON. It ends after "closed", when the events end or when the page has gone,
// and then removes the window's entry (the session closes once its last holder lets it go).

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "tervalo/app/app.hpp"
#include "tervalo/app/ui.hpp"

namespace tervalo::app {

asio::awaitable<void> viewer_channel_pump(App& app, std::uint32_t n, SessionEvents events,
                                          std::shared_ptr<SharedClipboardText> last_clipboard,
                                          std::shared_ptr<PageChannel> channel);

// Starts the pump as a task of its own; whatever escapes it is logged and the entry still removed.
void start_viewer_channel_pump(App& app, std::uint32_t n, SessionEvents events,
                               std::shared_ptr<SharedClipboardText> last_clipboard,
                               std::shared_ptr<PageChannel> channel);

// Takes entry n out of `viewers` and lets it go after the lock is released, so that a session
// dropped here never closes under that lock.
void remove_viewer_entry(AppState& state, std::uint32_t n);

}  // namespace tervalo::app
