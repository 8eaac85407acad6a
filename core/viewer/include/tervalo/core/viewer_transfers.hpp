#pragma once

// The transfer state of a viewer session.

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

// At the session's end: received part files are removed and reported, senders told to stop.
asio::awaitable<void> fail_all_transfers(rt::BlockingPool& pool, TransferRegistry& registry);

}  // namespace tervalo::core
