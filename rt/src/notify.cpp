/*
 * Wakes coroutines through a single stored permit: notifications made before it is taken merge,
 * and the permit, not the wake, decides who goes on.
 */
#include "tervalo/rt/notify.hpp"

#include <asio/this_coro.hpp>

namespace tervalo::rt {

void Notify::notify_one() {
  detail::WakeupPtr own;
  detail::WakeupPtr watcher;
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
    own = own_;
    watcher = watcher_;
  }
  // Woken after the lock is released, through pointers copied under it.
  detail::wake(own);
  detail::wake(watcher);
}

bool Notify::try_take() {
  std::lock_guard lock(mutex_);
  bool had = permit_;
  permit_ = false;
  return had;
}

asio::awaitable<void> Notify::wait() {
  auto ex = co_await asio::this_coro::executor;
  // A wake is only a hint: try_take or another waiter may have taken the permit first, so look
  // again.
  for (;;) {
    detail::WakeupPtr w;
    {
      std::lock_guard lock(mutex_);
      if (permit_) {
        permit_ = false;
        co_return;
      }
      w = detail::ensure_wakeup(own_, ex);
    }
    try {
      co_await w->wait();
    } catch (...) {
      w->wake();  // a wake this waiter swallowed may be another waiter's
      throw;
    }
  }
}

void Notify::watch_with(detail::WakeupPtr w) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(w);
}

}  // namespace tervalo::rt
