#pragma once

// The viewer's way into a session: the server connection, the pairing request, the handshake, the
// wait for the host to accept and describe itself; then the session's loops are started.

#include <expected>

#include <asio/awaitable.hpp>

#include "tervalo/core/connect_error.hpp"
#include "tervalo/core/viewer_config.hpp"
#include "tervalo/core/viewer_event.hpp"
#include "tervalo/core/viewer_session.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

// Must run in a task of its own (the connection's coroutines share that task's strand). Sends
// Waiting first in approval mode only, and no other event itself. Abandoning it at any point
// closes everything it opened and sends nothing more. On failure `events` is dropped.
asio::awaitable<std::expected<ViewerSession, ConnectError>> viewer_connect(ViewerConfig config,
                                                                           ViewerEventSender events,
                                                                           rt::BlockingPool& pool,
                                                                           ViewerTimings timings = {});

}  // namespace tervalo::core
