#pragma once

// One host-side session on a connection the server has paired with a viewer: the handshake, the
// approval, the streams to and from the viewer, and the close.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "tervalo/core/handshake.hpp"
#include "tervalo/core/host_shared.hpp"

namespace tervalo::core {

// Every time limit of a host session; tests shorten them.
struct HostSessionTimings {
  std::chrono::milliseconds handshake_read = HANDSHAKE_TIMEOUT;
  std::chrono::milliseconds approval{60000};
  std::chrono::milliseconds viewer_silence{30000};
  std::chrono::milliseconds close_grace{2000};
  std::chrono::milliseconds clipboard_poll{700};
  std::chrono::milliseconds ack_wait{500};
  std::chrono::milliseconds capture_retry{500};
  std::chrono::milliseconds offer_answer{120000};
};

// `socket` was created on a strand, and this runs on it. `from` is the text of the server's notice.
// The error is a failed handshake's text, or a failure to list the displays; every other end of a
// session is a success.
asio::awaitable<std::expected<void, std::string>> host_session(std::shared_ptr<HostShared> shared,
                                                               std::shared_ptr<asio::ip::tcp::socket> socket,
                                                               std::string from, HostSessionTimings timings = {});

}  // namespace tervalo::core
