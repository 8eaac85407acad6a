#pragma once

// Multi-producer, single-consumer queues for coroutines on any number of worker threads.
//
//   auto [tx, rx] = unbounded_channel<T>();   tx.send(v) never waits
//   auto [tx, rx] = bounded_channel<T>(n);    co_await tx.send(v) waits for one of n slots
//   co_await rx.recv()                         next item, or nullopt once closed and drained
//
// Senders are copyable. The queue closes when the last sender is dropped; every item queued before
// that is still delivered, and only then does the receiver see the end. Dropping (or closing) the
// receiver makes every later send fail and drops what was still queued.
//
// Waits honour cancellation: an aborted recv takes nothing, an aborted send queues nothing.
// A channel that was waited on must not outlive the io_context of its first waiter.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "tervalo/rt/detail/wakeup.hpp"

namespace tervalo::rt {

enum class RecvError {
  empty,   // nothing queued now, senders still alive
  closed,  // every sender gone and the queue drained (or the receiver was closed)
};

enum class TrySendError {
  full,    // every slot taken (bounded queues only)
  closed,  // the receiver is gone or closed
};

namespace detail {

template <typename T>
struct ChannelCore {
  explicit ChannelCore(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_open = true;
  WakeupPtr receiver_wakeup;  // set by the receiver (or a Selector watching it)
  WakeupPtr sender_wakeup;    // senders waiting for a slot

  bool has_room() const { return capacity == 0 || items.size() < capacity; }

  // Queues `value` when possible; the caller wakes the receiver afterwards, outside the lock.
  std::expected<WakeupPtr, TrySendError> push_locked(T&& value) {
    if (!receiver_open) return std::unexpected(TrySendError::closed);
    if (!has_room()) return std::unexpected(TrySendError::full);
    items.push_back(std::move(value));
    return receiver_wakeup;
  }
};

template <typename T>
class SenderBase {
 public:
  SenderBase(const SenderBase& other) : core_(other.core_) { add_sender(); }
  SenderBase& operator=(const SenderBase& other) {
    if (this != &other) {
      release();
      core_ = other.core_;
      add_sender();
    }
    return *this;
  }
  SenderBase(SenderBase&& other) noexcept : core_(std::move(other.core_)) {}
  SenderBase& operator=(SenderBase&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~SenderBase() { release(); }

  // True once the receiver is gone: every send fails from now on.
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_open;
  }

  // Drops this sender now, as its destruction would.
  void reset() { release(); }

 protected:
  SenderBase() = default;
  explicit SenderBase(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}

  std::expected<void, TrySendError> try_push(T&& value) {
    if (!core_) return std::unexpected(TrySendError::closed);
    std::unique_lock lock(core_->mutex);
    auto pushed = core_->push_locked(std::move(value));
    if (!pushed) return std::unexpected(pushed.error());
    lock.unlock();
    wake(*pushed);
    return {};
  }

  std::shared_ptr<ChannelCore<T>> core_;

 private:
  void add_sender() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }

  void release() {
    if (!core_) return;
    WakeupPtr w;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) w = core_->receiver_wakeup;
    }
    core_.reset();
    wake(w);
  }
};

}  // namespace detail

template <typename T>
class Receiver;

// Sending end of an unbounded queue.
template <typename T>
class Sender : public detail::SenderBase<T> {
 public:
  // An unconnected sender: every send fails.
  Sender() = default;

  // Queues `value` at once; false (value dropped) when the receiver is gone.
  bool send(T value) { return this->try_push(std::move(value)).has_value(); }

 private:
  using detail::SenderBase<T>::SenderBase;
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
};

// Sending end of a bounded queue.
template <typename T>
class BoundedSender : public detail::SenderBase<T> {
 public:
  // An unconnected sender: every send fails.
  BoundedSender() = default;

  // Waits for a free slot, then queues `value`; false (value dropped) when the receiver is gone,
  // also while waiting.
  asio::awaitable<bool> send(T value) {
    if (!this->core_) co_return false;
    auto& core = *this->core_;
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      detail::WakeupPtr wait_on;
      detail::WakeupPtr receiver;
      detail::WakeupPtr next_sender;
      {
        std::lock_guard lock(core.mutex);
        auto pushed = core.push_locked(std::move(value));
        if (pushed) {
          receiver = *pushed;
          if (core.has_room()) next_sender = core.sender_wakeup;
        } else if (pushed.error() == TrySendError::closed) {
          co_return false;
        } else {
          wait_on = detail::ensure_wakeup(core.sender_wakeup, ex);
        }
      }
      if (!wait_on) {
        detail::wake(receiver);
        detail::wake(next_sender);  // room is left: let the next waiting sender look
        co_return true;
      }
      try {
        co_await wait_on->wait();
      } catch (...) {
        wait_on->wake();  // the permit this waiter may have taken belongs to another sender
        throw;
      }
    }
  }

  // Queues `value` when a slot is free now. `value` is moved from only when it was queued.
  std::expected<void, TrySendError> try_send(T&& value) { return this->try_push(std::move(value)); }

 private:
  using detail::SenderBase<T>::SenderBase;
  template <typename U>
  friend std::pair<BoundedSender<U>, Receiver<U>> bounded_channel(std::size_t);
};

// Receiving end of either queue. Move-only; one consumer.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next item; nullopt once every sender is gone and everything queued has been taken.
  asio::awaitable<std::optional<T>> recv() {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
      detail::WakeupPtr w;
      {
        // The wake-up exists before the look, so a send right after the look is not missed.
        std::lock_guard lock(core_->mutex);
        w = detail::ensure_wakeup(core_->receiver_wakeup, ex);
      }
      auto taken = try_recv();
      if (taken) co_return std::move(*taken);
      if (taken.error() == RecvError::closed) co_return std::nullopt;
      co_await w->wait();
    }
  }

  // The next item if one is queued now.
  std::expected<T, RecvError> try_recv() {
    if (!core_) return std::unexpected(RecvError::closed);
    detail::WakeupPtr sender;
    std::optional<T> item;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->items.empty()) {
        bool closed = core_->senders == 0 || !core_->receiver_open;
        return std::unexpected(closed ? RecvError::closed : RecvError::empty);
      }
      item.emplace(std::move(core_->items.front()));
      core_->items.pop_front();
      if (core_->capacity != 0) sender = core_->sender_wakeup;
    }
    detail::wake(sender);
    return std::move(*item);
  }

  // Closes the receiving end: every later send fails, queued items are dropped, and senders
  // waiting for a slot are released with failure.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed outside the lock: items may own other queue ends
    detail::WakeupPtr sender;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_open) return;
      core_->receiver_open = false;
      dropped.swap(core_->items);
      sender = core_->sender_wakeup;
    }
    if (sender) sender->wake_all();
  }

  // Number of items queued now.
  std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->items.size();
  }

  // For Selector: wake `w` whenever this queue may have something new.
  void watch_with(detail::WakeupPtr w) {
    std::lock_guard lock(core_->mutex);
    core_->receiver_wakeup = std::move(w);
  }

 private:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <typename U>
  friend std::pair<BoundedSender<U>, Receiver<U>> bounded_channel(std::size_t);

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>(0);
  return {Sender<T>(core), Receiver<T>(core)};
}

// `capacity` must be at least 1.
template <typename T>
std::pair<BoundedSender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(core), Receiver<T>(core)};
}

}  // namespace tervalo::rt
