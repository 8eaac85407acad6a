#include "tervalo/app/session_events.hpp"

#include <utility>

namespace tervalo::app {

asio::awaitable<std::optional<core::ViewerEvent>> SessionEvents::recv() {
  if (first_) co_return std::exchange(first_, std::nullopt);
  co_return co_await queue_.recv();
}

}  // namespace tervalo::app
