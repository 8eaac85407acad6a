#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "tervalo/core/session_handle.hpp"
#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/proto/session_msg.hpp"
#include "tervalo/rt/channel.hpp"

namespace tervalo::core {

// The application's handle on one running host session.
struct HostSessionEntry {
  rt::Sender<SessionCommand> commands;
  rt::BoundedSender<proto::SessionMsg> frame_queue;
  rt::BoundedSender<proto::SessionMsg> file_data;
  std::shared_ptr<TransferRegistry> registry;
  std::shared_ptr<std::atomic<bool>> closed_by_host;
  std::uint64_t session = 0;
  // Where the session's transfer tasks run.
  asio::any_io_executor executor;
};

}  // namespace tervalo::core
