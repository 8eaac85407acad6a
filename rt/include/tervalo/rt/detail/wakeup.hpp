#pragma once

// The one parking primitive under every rt waiting type. The waiting types keep their own state
// behind their own mutex and use a Wakeup only to say "look again": a waiter re-checks its state
// after every wake, so stray wakes are harmless and a wake that comes before the wait is kept.
//
// It sits on Asio's concurrent channel (one buffered permit) because the channel's service owns
// the parked handlers: stopping the io_context frees parked coroutines instead of leaking them,
// and a parked wait honours its coroutine's cancellation slot.

#include <chrono>
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

namespace tervalo::rt::detail {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  explicit Wakeup(const asio::any_io_executor& ex) : channel_(ex, 1) {}

  // Wakes one parked waiter, or keeps one permit for the next wait. Never waits. Call it without
  // holding a lock that a woken waiter takes: the waiter may resume inside this call.
  void wake() { channel_.try_send(std::error_code{}, true); }

  // Wakes every parked waiter and leaves one permit behind.
  void wake_all() {
    while (channel_.try_send(std::error_code{}, true)) {
    }
  }

  // Parks until woken; throws asio's operation_aborted when the coroutine is cancelled (the
  // channel's own "cancelled" code is not what callers look for).
  asio::awaitable<void> wait() {
    auto [ec, woken] = co_await channel_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    (void)woken;
    if (ec) throw asio::system_error(asio::error::operation_aborted);
  }

  // As wait(), but a timer wakes this Wakeup at `deadline`; false when the deadline has passed.
  // The object must be owned by a shared_ptr (the timer keeps it alive).
  asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    timer.async_wait([self = shared_from_this()](std::error_code ec) {
      if (!ec) self->wake();
    });
    co_await wait();
    timer.cancel();
    co_return std::chrono::steady_clock::now() < deadline;
  }

 private:
  // A payload beside the error code: asio 1.22 cannot instantiate void(error_code) alone.
  asio::experimental::concurrent_channel<void(std::error_code, bool)> channel_;
};

using WakeupPtr = std::shared_ptr<Wakeup>;

// The Wakeup in `slot`, made on `ex` the first time. The caller holds the lock guarding `slot`.
inline WakeupPtr ensure_wakeup(WakeupPtr& slot, const asio::any_io_executor& ex) {
  if (!slot) slot = std::make_shared<Wakeup>(ex);
  return slot;
}

inline void wake(const WakeupPtr& w) {
  if (w) w->wake();
}

}  // namespace tervalo::rt::detail
