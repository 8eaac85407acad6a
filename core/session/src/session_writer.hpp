/*
 * Declares the coroutine that spawn_session starts to send what a session queues.
 */
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "tervalo/core/session_handle.hpp"
#include "writer_control.hpp"

namespace tervalo::core {

// Ends on Stop, on a failed send, on an abort, or once `commands` is drained and has no sender
// left. It then closes the three queues, which makes waiting and later sends fail.
asio::awaitable<void> session_writer(proto::SecureWriter out, rt::Receiver<SessionCommand> commands,
                                     rt::Receiver<proto::SessionMsg> frames, rt::Receiver<proto::SessionMsg> files,
                                     std::shared_ptr<detail::WriterControl> control);

}  // namespace tervalo::core
