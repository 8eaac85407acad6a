#pragma once

// Tasks: coroutines spawned on an executor, with a handle to await, abort or time-limit them.
//
//   Task<int> t = spawn(ex, compute());
//   auto r = co_await t.join();              std::expected<int, JoinError>
//   t.abort();                               terminal cancellation through the task's slot
//   auto r = co_await t.join_for(2s);        nullopt while the task still runs after 2 s
//
// Every task runs on a strand: on `ex` itself when it is one (a connection's strand), else on a
// new strand of `ex`. Aborting cancels the operation the task waits in; the task unwinds with
// asio's operation_aborted and its RAII members release what they hold.
//
// Dropping a Task detaches it: the coroutine runs on. AbortOnDrop aborts on destruction.

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>

#include "tervalo/rt/detail/wakeup.hpp"
#include "tervalo/rt/strand.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::rt {

struct JoinError {
  enum class Kind {
    aborted,  // ended by abort()
    failed,   // an exception escaped the task
  };
  Kind kind = Kind::failed;
  std::exception_ptr exception;  // what escaped, when something did

  bool aborted() const { return kind == Kind::aborted; }
};

template <typename T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

// Logs at ERROR what escaped a handler, or a task that nobody joined, so that a task that dies is
// never silent.
void log_escaped(const std::exception_ptr& e);

template <typename T>
struct TaskState {
  explicit TaskState(asio::any_io_executor s) : strand(std::move(s)) {}
  // A failure that nobody joined would otherwise go unseen.
  ~TaskState() {
    if (result && !taken && !result->has_value() && !result->error().aborted()) log_escaped(result->error().exception);
  }

  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // emitted on `strand` only

  std::mutex mutex;
  std::optional<JoinResult<T>> result;
  bool taken = false;  // handed to a joiner
  bool abort_requested = false;
  WakeupPtr joiners;

  void finish(JoinResult<T> r) {
    WakeupPtr w;
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
      w = joiners;
    }
    if (w) w->wake_all();
  }

  void fail(std::exception_ptr e) {
    bool cancelled;
    {
      std::lock_guard lock(mutex);
      cancelled = abort_requested;
    }
    cancelled = cancelled || is_operation_aborted(e);
    finish(std::unexpected(JoinError{cancelled ? JoinError::Kind::aborted : JoinError::Kind::failed, e}));
  }
};

template <typename T, typename F>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> st, F body) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await body();
      st->finish({});
    } else {
      st->finish(co_await body());
    }
  } catch (...) {
    st->fail(std::current_exception());
  }
}

}  // namespace detail

template <typename T = void>
class Task {
 public:
  Task() = default;

  bool valid() const { return state_ != nullptr; }

  // Requests terminal cancellation and returns at once; join() tells when the task has unwound.
  // Does nothing once the task has ended.
  void abort() {
    if (!state_) return;
    auto st = state_;
    asio::post(st->strand, [st] {
      bool ended;
      {
        std::lock_guard lock(st->mutex);
        st->abort_requested = true;
        ended = st->result.has_value();
      }
      // The task's strand is ours here, so it cannot end between the look and the emit.
      if (!ended) st->signal.emit(asio::cancellation_type::terminal);
    });
  }

  bool is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Waits for the end and hands over the result. Call it once per task.
  asio::awaitable<JoinResult<T>> join() {
    for (;;) {
      if (auto ended = co_await join_for(std::chrono::hours(24))) co_return std::move(*ended);
    }
  }

  // join() for at most `limit`; nullopt when the task still runs (it is not aborted).
  asio::awaitable<std::optional<JoinResult<T>>> join_for(Clock::duration limit) {
    auto st = state_;
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      detail::WakeupPtr w;
      {
        std::lock_guard lock(st->mutex);
        if (st->result) {
          st->taken = true;
          JoinResult<T> r = std::move(*st->result);
          co_return std::optional<JoinResult<T>>(std::move(r));
        }
        w = detail::ensure_wakeup(st->joiners, ex);
      }
      bool in_time = co_await w->wait_until(deadline);
      if (!in_time) {
        std::lock_guard lock(st->mutex);
        if (!st->result) co_return std::nullopt;
      }
    }
  }

  // Forgets the task; it runs on.
  void detach() { state_.reset(); }

 private:
  explicit Task(std::shared_ptr<detail::TaskState<T>> st) : state_(std::move(st)) {}
  template <typename U, typename F>
  friend Task<U> spawn_fn(const asio::any_io_executor& ex, F f);

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `f()` (a callable returning asio::awaitable<U>), keeping `f` alive while it runs.
template <typename U, typename F>
Task<U> spawn_fn(const asio::any_io_executor& ex, F f) {
  auto st = std::make_shared<detail::TaskState<U>>(own_strand(ex));
  asio::co_spawn(st->strand, detail::run_task<U>(st, std::move(f)),
                 asio::bind_cancellation_slot(st->signal.slot(), asio::detached));
  return Task<U>(st);
}

template <typename T>
Task<T> spawn(const asio::any_io_executor& ex, asio::awaitable<T> body) {
  return spawn_fn<T>(ex, [b = std::make_shared<asio::awaitable<T>>(std::move(body))]() mutable {
    return std::move(*b);
  });
}

template <typename F>
  requires std::is_invocable_v<F>
auto spawn(const asio::any_io_executor& ex, F f) {
  using Aw = std::invoke_result_t<F>;
  using T = typename Aw::value_type;
  return spawn_fn<T>(ex, std::move(f));
}

// Owns a task and aborts it when dropped.
template <typename T = void>
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(Task<T> t) : task_(std::move(t)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&& other) noexcept {
    if (this != &other) {
      task_.abort();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  ~AbortOnDrop() { task_.abort(); }

  Task<T>& task() { return task_; }
  Task<T>* operator->() { return &task_; }

 private:
  Task<T> task_;
};

// Runs `op` for at most `limit`. On expiry `op` is aborted and, once it has unwound, TimedOut comes
// back. When `op` finished anyway, its result wins, so a value that an operation took (an item from
// a queue) is never lost to the limit. Exceptions of `op` pass through. Aborting the caller aborts
// `op` too and waits for it before unwinding, so `op` may refer to the caller's locals.
template <typename T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(Clock::duration limit, asio::awaitable<T> op) {
  Task<T> task = spawn(co_await asio::this_coro::executor, std::move(op));
  std::optional<JoinResult<T>> joined;
  bool caller_aborted = false;
  try {
    joined = co_await task.join_for(limit);
  } catch (const asio::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    caller_aborted = true;
  }
  const bool expired = !joined && !caller_aborted;
  if (!joined) {
    task.abort();
    if (caller_aborted) co_await asio::this_coro::reset_cancellation_state();
    joined = co_await task.join();
  }
  if (caller_aborted) throw asio::system_error(asio::error::operation_aborted);
  if (*joined) {
    if constexpr (std::is_void_v<T>) {
      co_return std::expected<void, TimedOut>{};
    } else {
      co_return std::move(**joined);
    }
  }
  if (expired && joined->error().aborted()) co_return std::unexpected(TimedOut{});
  std::rethrow_exception(joined->error().exception);
}

}  // namespace tervalo::rt
