#pragma once

// Watching several sources from one task. A Selector's wake-up is installed on every source it
// watches; the task looks at its sources in its own fixed order with their try_ operations and,
// when none has anything, waits on the Selector until one of them may have changed:
//
//   Selector sel(co_await asio::this_coro::executor);
//   sel.watch(commands); sel.watch(frames); sel.watch(stop_signal);
//   for (;;) {
//     if (auto c = commands.try_recv()) { ...; continue; }
//     if (auto f = frames.try_recv()) { ...; continue; }
//     if (stop_signal.try_take()) break;
//     co_await sel.wait();            // or: if (!co_await sel.wait_for(30s)) { timed out }
//   }
//
// Nothing is taken from a source unless the task takes it, so no item is ever lost to the race
// between sources. Each watched source has one consumer: the task that owns the Selector.

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "tervalo/rt/detail/wakeup.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::rt {

class Selector {
 public:
  explicit Selector(const asio::any_io_executor& ex) : wakeup_(std::make_shared<detail::Wakeup>(ex)) {}

  // `source` is a Receiver, OneshotReceiver or Notify.
  template <typename Source>
  void watch(Source& source) {
    source.watch_with(wakeup_);
    wakeup_->wake();  // look once at whatever the source holds already
  }

  // Returns when a watched source may have changed (spurious returns are possible).
  asio::awaitable<void> wait() { co_await wakeup_->wait(); }

  // As wait(), for at most `limit`; false when the time ran out first.
  asio::awaitable<bool> wait_for(Clock::duration limit) { co_return co_await wakeup_->wait_until(Clock::now() + limit); }

 private:
  detail::WakeupPtr wakeup_;
};

}  // namespace tervalo::rt
