#pragma once

#include <mutex>
#include <optional>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "connection_slot.hpp"

namespace tervalo::server {

// Where a waiting viewer and its host's Join meet. The viewer waits on `wake` (on its own strand);
// whichever side settles first under the mutex decides: the Join hands over its connection, or the
// viewer gives up at its time limit.
struct Rendezvous {
  explicit Rendezvous(const asio::any_io_executor& viewer_strand) : wake(viewer_strand) {}

  std::mutex mutex;
  bool settled = false;
  std::optional<asio::ip::tcp::socket> host;
  ConnectionSlot host_slot;
  asio::steady_timer wake;
};

}  // namespace tervalo::server
