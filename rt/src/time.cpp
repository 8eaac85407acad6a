/*
 * Suspends coroutines until a steady-clock time, keeps the schedule of Interval and recognises
 * cancellation. A cancelled wait surfaces as asio::system_error with operation_aborted, the form
 * that throw_if_cancelled raises and is_operation_aborted looks for.
 */
#include "tervalo/rt/time.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tervalo::rt {

asio::awaitable<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

// The deadline counts from when the awaitable starts running, not from the call.
asio::awaitable<void> sleep_for(Clock::duration d) { co_await sleep_until(Clock::now() + d); }

Interval::Interval(const asio::any_io_executor& ex, Clock::duration period) : timer_(ex), period_(period) {}

asio::awaitable<void> Interval::tick() {
  auto now = Clock::now();
  if (!next_) {
    next_ = now + period_;
    co_return;
  }
  // With a period of 100 ms and a tick due at 200, a call at 130 waits and sets 300, while a call
  // at 250 returns at once and sets 350. A cancelled wait leaves the due time unchanged.
  if (*next_ > now) {
    timer_.expires_at(*next_);
    co_await timer_.async_wait(asio::use_awaitable);
    *next_ += period_;
  } else {
    next_ = now + period_;
  }
}

// Before the first tick, this also removes the immediate one.
void Interval::reset() { next_ = Clock::now() + period_; }

void throw_if_cancelled(const std::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
}

}  // namespace tervalo::rt

namespace tervalo::rt::detail {

bool is_operation_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const asio::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace tervalo::rt::detail
