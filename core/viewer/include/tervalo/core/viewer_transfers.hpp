#pragma once

// The transfer state of a viewer session and the receive loop's handling of file messages.

#include <filesystem>
#include <memory>

#include <asio/awaitable.hpp>

#include "tervalo/core/session_handle.hpp"
#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/core/viewer_event.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

// The registry's event sink: each FileEvent as ViewerEvent File, dropped once the queue is closed.
FileEventCallback wrap_file_event(ViewerEventSender events);

std::shared_ptr<TransferRegistry> make_viewer_registry(std::filesystem::path download_dir, ViewerEventSender events);

// FileOffer, FileAccept, FileReject, FileChunk, FileDone and FileCancel go to the registry on the
// blocking pool, awaited to their end so that transfers change strictly in message order; the
// answers they return are queued on `commands`. Any other message is left alone.
asio::awaitable<void> handle_transfer_message(rt::BlockingPool& pool, TransferRegistry& registry,
                                              const proto::SessionMsg& msg, rt::Sender<SessionCommand>& commands);

// At the session's end: received part files are removed and reported, senders told to stop.
asio::awaitable<void> fail_all_transfers(rt::BlockingPool& pool, TransferRegistry& registry);

}  // namespace tervalo::core
