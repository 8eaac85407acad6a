#pragma once

// A one-shot reply: the sender hands over one value, once; the receiver waits for it or learns
// that the sender was dropped without sending.
//
//   auto [tx, rx] = oneshot<T>();
//   tx.send(v);                     false when the receiver is already gone
//   co_await rx.recv()              the value, or unexpected(OneshotError::dropped)

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "tervalo/rt/detail/wakeup.hpp"

namespace tervalo::rt {

enum class OneshotError {
  empty,    // no value yet, the sender is still alive (try_recv only)
  dropped,  // the sender went away without sending, or the value was already taken
};

namespace detail {
template <typename T>
struct OneshotCore {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WakeupPtr wakeup;
};
}  // namespace detail

template <typename T>
class OneshotReceiver;

template <typename T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Hands `value` to the receiver. False (value dropped) when the receiver is gone or this sender
  // was used already.
  bool send(T value) {
    if (!core_) return false;
    detail::WakeupPtr w;
    bool delivered = false;
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_alive = false;
      if (core_->receiver_alive) {
        core_->value.emplace(std::move(value));
        delivered = true;
      }
      w = core_->wakeup;
    }
    core_.reset();
    detail::wake(w);
    return delivered;
  }

  // True when the receiver is gone (or this sender was used).
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();

  void drop() {
    if (!core_) return;
    detail::WakeupPtr w;
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_alive = false;
      w = core_->wakeup;
    }
    core_.reset();
    detail::wake(w);
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Waits for the value; dropped when the sender goes away without sending.
  asio::awaitable<std::expected<T, OneshotError>> recv() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      detail::WakeupPtr w;
      {
        if (!core_) co_return std::unexpected(OneshotError::dropped);
        std::lock_guard lock(core_->mutex);
        w = detail::ensure_wakeup(core_->wakeup, ex);
      }
      auto taken = try_recv();
      if (taken || taken.error() == OneshotError::dropped) co_return taken;
      co_await w->wait();
    }
  }

  std::expected<T, OneshotError> try_recv() {
    if (!core_) return std::unexpected(OneshotError::dropped);
    std::lock_guard lock(core_->mutex);
    if (core_->value) {
      T v = std::move(*core_->value);
      core_->value.reset();
      return v;
    }
    return std::unexpected(core_->sender_alive ? OneshotError::empty : OneshotError::dropped);
  }

  // Refuses the value: a later send fails.
  void close() {
    if (!core_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->value);
    }
    core_.reset();
  }

  // For Selector.
  void watch_with(detail::WakeupPtr w) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->wakeup = std::move(w);
  }

 private:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace tervalo::rt
