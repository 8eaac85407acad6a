/*
 * Keeps a session alive by queueing a Ping with the wall-clock time on each tick, until a failed
 * send shows that the writer has ended.
 */
#include <asio/this_coro.hpp>

#include "tervalo/core/viewer_loops.hpp"

namespace tervalo::core {

std::uint64_t unix_millis(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // Checked first, because the unsigned cast would turn -1 into 2^64 - 1.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

asio::awaitable<void> viewer_ping(rt::Sender<SessionCommand> commands, rt::Clock::duration interval) {
  rt::Interval ticks(co_await asio::this_coro::executor, interval);
  for (;;) {
    co_await ticks.tick();
    const proto::SessionMsg ping = proto::session::Ping{unix_millis(std::chrono::system_clock::now())};
    if (!commands.send(ping)) co_return;
  }
}

}  // namespace tervalo::core
