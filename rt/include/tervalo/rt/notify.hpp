#pragma once

// A wake-up signal that keeps at most one permit: notify_one() wakes one waiter, or, when nobody
// waits, leaves a permit that the next wait() takes at once. Several notifications before a wait
// leave one permit, not several.

#include <mutex>

#include <asio/awaitable.hpp>

#include "tervalo/rt/detail/wakeup.hpp"

namespace tervalo::rt {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  // Takes the permit, waiting for one when there is none.
  asio::awaitable<void> wait();
  // Takes the permit if there is one now.
  bool try_take();

  // For Selector.
  void watch_with(detail::WakeupPtr w);

 private:
  std::mutex mutex_;
  bool permit_ = false;
  detail::WakeupPtr own_;
  detail::WakeupPtr watcher_;
};

}  // namespace tervalo::rt
