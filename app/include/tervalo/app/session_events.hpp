#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "tervalo/core/viewer_event.hpp"

namespace tervalo::app {

// A viewer session's events as its window's pump takes them: the event the connect step took from
// the session's queue to learn that it was not the approval code, when it had to, then the queue
// itself, read straight from the session.
class SessionEvents {
 public:
  SessionEvents(core::ViewerEventReceiver queue, std::optional<core::ViewerEvent> first = std::nullopt)
      : first_(std::move(first)), queue_(std::move(queue)) {}

  // The next event; nullopt once the session's senders are gone and everything has been taken.
  asio::awaitable<std::optional<core::ViewerEvent>> recv();

 private:
  std::optional<core::ViewerEvent> first_;
  core::ViewerEventReceiver queue_;
};

}  // namespace tervalo::app
