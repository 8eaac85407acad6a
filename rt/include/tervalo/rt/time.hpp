#pragma once

// Sleeps and a fixed-period interval.

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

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

// For an operation under with_timeout (task.hpp) that reports its cancellation as an error value:
// unwinds instead, so that the limit can tell its own expiry from a failure.
void throw_if_cancelled(const std::error_code& ec);

namespace detail {
bool is_operation_aborted(const std::exception_ptr& e);
}  // namespace detail

}  // namespace tervalo::rt
