#pragma once

// The two tasks of a running viewer session beside its writer: the only reader of the host's
// messages, and the keep-alive.

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "tervalo/core/session_handle.hpp"
#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/core/viewer_config.hpp"
#include "tervalo/core/viewer_event.hpp"
#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

// Transfer operations and their file I/O run on `pool`. Reads until the session ends (silence for `timeout`, the host's Bye, a closed or broken
// connection, or the application closing the event queue), then fails open transfers, stops the
// writer and sends Closed with the reason, always as the last event.
asio::awaitable<void> viewer_receive_loop(proto::SecureReader reader, rt::Sender<SessionCommand> commands,
                                          std::shared_ptr<TransferRegistry> registry, ViewerEventSender events,
                                          rt::BlockingPool& pool, rt::Clock::duration timeout = VIEWER_RECEIVE_TIMEOUT);

// Queues a Ping at once and then every `interval`, until the writer has ended.
asio::awaitable<void> viewer_ping(rt::Sender<SessionCommand> commands, rt::Clock::duration interval = PING_INTERVAL);

// Milliseconds since 1970-01-01 00:00 UTC; 0 for an instant before it.
std::uint64_t unix_millis(std::chrono::system_clock::time_point at);

}  // namespace tervalo::core
