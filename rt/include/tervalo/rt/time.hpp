#pragma once

// Sleeps, a fixed-period interval and a time limit around any awaitable.

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tervalo/rt/detail/wakeup.hpp"
#include "tervalo/rt/strand.hpp"

namespace tervalo::rt {

using Clock = std::chrono::steady_clock;

asio::awaitable<void> sleep_for(Clock::duration d);
asio::awaitable<void> sleep_until(Clock::time_point t);

// Ticks every `period`, the first tick at once. A tick that comes late does not shorten the
// following periods: the schedule restarts from the late tick.
class Interval {
 public:
  Interval(const asio::any_io_executor& ex, Clock::duration period);

  asio::awaitable<void> tick();
  // The next tick comes one whole period from now.
  void reset();

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  std::optional<Clock::time_point> next_;
};

struct TimedOut {
  bool operator==(const TimedOut&) const = default;
};

namespace detail {
template <typename T>
using Boxed = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// What the operation under a time limit and its timer share.
template <typename T>
struct TimeLimited {
  std::mutex mutex;
  bool op_done = false;
  bool timer_fired = false;
  Boxed<T> result{};
  std::exception_ptr error;
  WakeupPtr wakeup;
  asio::any_io_executor op_strand;
  asio::cancellation_signal op_cancel;  // used on op_strand only
};

template <typename T>
asio::awaitable<void> run_time_limited(std::shared_ptr<TimeLimited<T>> st, asio::awaitable<T> op) {
  Boxed<T> r{};
  std::exception_ptr e;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      r = true;
    } else {
      r.emplace(co_await std::move(op));
    }
  } catch (...) {
    e = std::current_exception();
  }
  {
    std::lock_guard lock(st->mutex);
    st->result = std::move(r);
    st->error = e;
    st->op_done = true;
  }
  st->wakeup->wake();
}

bool is_operation_aborted(const std::exception_ptr& e);
}  // namespace detail

// For an operation under with_timeout that reports its cancellation as an error value: unwinds
// instead, so that the limit can tell its own expiry from a failure.
void throw_if_cancelled(const std::error_code& ec);

// Runs `op` for at most `limit`. On expiry `op` is cancelled (terminal cancellation) and, once it
// has unwound, TimedOut comes back. When `op` finished anyway, its result wins, so a value that an
// operation took (an item from a queue) is never lost to the timer. Exceptions of `op` pass
// through. Aborting the caller aborts `op` too and waits for it before unwinding, so `op` may
// refer to the caller's locals.
template <typename T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(Clock::duration limit, asio::awaitable<T> op) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<detail::TimeLimited<T>>();
  st->wakeup = std::make_shared<detail::Wakeup>(ex);
  st->op_strand = own_strand(ex);
  asio::co_spawn(st->op_strand, detail::run_time_limited<T>(st, std::move(op)),
                 asio::bind_cancellation_slot(st->op_cancel.slot(), asio::detached));
  asio::steady_timer timer(ex, limit);
  timer.async_wait([st](std::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(st->mutex);
      st->timer_fired = true;
    }
    st->wakeup->wake();
  });

  bool aborted = false;
  bool cancel_sent = false;
  for (;;) {
    bool done;
    bool fired;
    {
      std::lock_guard lock(st->mutex);
      done = st->op_done;
      fired = st->timer_fired;
    }
    if (done) break;
    if ((fired || aborted) && !cancel_sent) {
      cancel_sent = true;
      asio::post(st->op_strand, [st] {
        bool ended;
        {
          std::lock_guard lock(st->mutex);
          ended = st->op_done;
        }
        if (!ended) st->op_cancel.emit(asio::cancellation_type::terminal);
      });
    }
    bool cancelled_now = false;
    try {
      co_await st->wakeup->wait();
    } catch (const asio::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
      cancelled_now = true;
    }
    if (cancelled_now) {
      aborted = true;  // still wait for `op` to unwind before this frame goes
      co_await asio::this_coro::reset_cancellation_state();
    }
  }
  timer.cancel();
  if (aborted) throw asio::system_error(asio::error::operation_aborted);
  std::lock_guard lock(st->mutex);
  if (!st->error) {
    if constexpr (std::is_void_v<T>) {
      co_return std::expected<void, TimedOut>{};
    } else {
      co_return std::move(*st->result);
    }
  }
  if (st->timer_fired && detail::is_operation_aborted(st->error)) co_return std::unexpected(TimedOut{});
  std::rethrow_exception(st->error);
}

}  // namespace tervalo::rt
