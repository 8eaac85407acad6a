#pragma once

// Collects everything that arrives on an event queue, so a test can wait for the event it expects
// and take it out, in arrival order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <asio/any_io_executor.hpp>

#include "tervalo/rt/channel.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::e2e {

template <typename T>
class EventLog {
 public:
  EventLog(const asio::any_io_executor& ex, rt::Receiver<T> rx) : state_(std::make_shared<State>()) {
    pump_ = rt::AbortOnDrop<void>(rt::spawn(ex, pump(state_, std::move(rx))));
  }

  // The first event (oldest first) that satisfies `match`, taken out; none after `limit`.
  std::optional<T> take(const std::function<bool(const T&)>& match, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    std::optional<T> found;
    state_->changed.wait_for(lock, limit, [&] {
      for (auto it = state_->events.begin(); it != state_->events.end(); ++it) {
        if (match(*it)) {
          found.emplace(std::move(*it));
          state_->events.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  template <typename Alt>
  std::optional<Alt> take(std::chrono::milliseconds limit, const std::function<bool(const Alt&)>& match = {}) {
    auto e = take([&](const T& v) {
      const Alt* a = std::get_if<Alt>(&v);
      return a != nullptr && (!match || match(*a));
    }, limit);
    if (!e) return std::nullopt;
    return std::get<Alt>(std::move(*e));
  }

  // How many events of one kind are waiting, not yet taken.
  template <typename Alt>
  std::size_t count() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& e : state_->events) n += std::holds_alternative<Alt>(e) ? 1 : 0;
    return n;
  }

  // True once the queue's last sender is gone and everything was collected.
  bool wait_closed(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->closed; });
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> events;
    bool closed = false;
  };

  static asio::awaitable<void> pump(std::shared_ptr<State> st, rt::Receiver<T> rx) {
    for (;;) {
      auto e = co_await rx.recv();
      std::lock_guard lock(st->mutex);
      if (!e) {
        st->closed = true;
        st->changed.notify_all();
        co_return;
      }
      st->events.push_back(std::move(*e));
      st->changed.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  rt::AbortOnDrop<void> pump_;
};

}  // namespace tervalo::e2e
