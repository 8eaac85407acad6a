#pragma once

// The one parking primitive under every rt waiting type. The waiting types keep their own state
// behind their own mutex and use a Wakeup only to say "look again": a waiter re-checks its state
// after every wake, so stray wakes are harmless, and a wake that comes when nobody waits is kept
// as one permit for the next wait.
//
// Each wait parks on its own one-slot Asio concurrent channel. The channel's service owns the
// parked handler, so stopping the io_context frees a parked coroutine instead of leaking it. The
// receive itself is never cancelled: asio 1.22 leaves a channel whose waiting receive was
// cancelled believing it still has a waiter, and a send racing that cancel from another thread
// crashes. Instead the coroutine's cancellation and a wake both settle the wait under the parked
// waiter's own lock, so exactly one message ever enters its channel.

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tervalo::rt::detail {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  // The executor is that of the first waiter; each wait parks on its own coroutine's executor.
  explicit Wakeup(const asio::any_io_executor&) {}
  Wakeup() = default;

  // Wakes one parked waiter, or keeps one permit for the next wait. Never waits.
  void wake() {
    for (;;) {
      std::shared_ptr<Parked> p;
      {
        std::lock_guard lock(mutex_);
        if (parked_.empty()) {
          permit_ = true;
          return;
        }
        p = std::move(parked_.front());
        parked_.pop_front();
      }
      if (p->settle(true)) return;  // else that waiter was just cancelled: wake the next one
    }
  }

  // Wakes every parked waiter and leaves one permit behind.
  void wake_all() {
    std::deque<std::shared_ptr<Parked>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(parked_);
      permit_ = true;
    }
    for (auto& p : all) p->settle(true);
  }

  // Parks until woken; throws asio's operation_aborted when the coroutine is cancelled.
  asio::awaitable<void> wait() {
    auto p = co_await park();
    if (!p) co_return;
    if (!co_await receive(p)) {
      unpark(p);
      throw asio::system_error(asio::error::operation_aborted);
    }
  }

  // As wait(), but gives up at `deadline`: false when the deadline has passed.
  asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    auto p = co_await park();
    if (!p) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    timer.async_wait([self = shared_from_this(), p](std::error_code ec) {
      if (ec) return;
      self->unpark(p);
      p->settle(true);
    });
    const bool woken = co_await receive(p);
    timer.cancel();
    unpark(p);
    if (!woken) throw asio::system_error(asio::error::operation_aborted);
    co_return std::chrono::steady_clock::now() < deadline;
  }

 private:
  struct Parked {
    explicit Parked(const asio::any_io_executor& ex) : channel(ex, 1) {}

    // Ends the wait as woken or as cancelled; false when it had ended already.
    bool settle(bool woken) {
      std::lock_guard lock(mutex);
      if (settled) return false;
      settled = true;
      channel.try_send(std::error_code{}, woken);
      return true;
    }

    std::mutex mutex;
    bool settled = false;
    // A payload beside the error code: asio 1.22 cannot instantiate void(error_code) alone.
    asio::experimental::concurrent_channel<void(std::error_code, bool)> channel;
  };

  // True when woken, false when the coroutine was cancelled.
  static asio::awaitable<bool> receive(std::shared_ptr<Parked> p) {
    auto state = co_await asio::this_coro::cancellation_state;
    // A coroutine spawned without a cancellation slot cannot be cancelled; it only waits.
    if (state.slot().is_connected()) state.slot().assign([p](asio::cancellation_type) { p->settle(false); });
    auto [ec, woken] = co_await p->channel.async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::experimental::as_tuple(asio::use_awaitable)));
    co_return !ec && woken;
  }

  // Takes the permit (nullptr) or registers a new parked waiter.
  asio::awaitable<std::shared_ptr<Parked>> park() {
    auto ex = co_await asio::this_coro::executor;
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return nullptr;
    }
    auto p = std::make_shared<Parked>(ex);
    parked_.push_back(p);
    co_return p;
  }

  void unpark(const std::shared_ptr<Parked>& p) {
    std::lock_guard lock(mutex_);
    parked_.erase(std::remove(parked_.begin(), parked_.end(), p), parked_.end());
  }

  std::mutex mutex_;
  bool permit_ = false;
  std::deque<std::shared_ptr<Parked>> parked_;
};

using WakeupPtr = std::shared_ptr<Wakeup>;

// The Wakeup in `slot`, made the first time. The caller holds the lock guarding `slot`.
inline WakeupPtr ensure_wakeup(WakeupPtr& slot, const asio::any_io_executor& ex) {
  if (!slot) slot = std::make_shared<Wakeup>(ex);
  return slot;
}

inline void wake(const WakeupPtr& w) {
  if (w) w->wake();
}

}  // namespace tervalo::rt::detail
