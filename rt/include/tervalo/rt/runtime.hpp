#pragma once

// The process's async runtime: one io_context run by N worker threads, and a pool for blocking
// work. Tasks spawned here each get their own strand.

#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "tervalo/rt/blocking.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::rt {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 4);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops: see stop().
  ~Runtime();

  asio::io_context& context() { return io_; }
  // The io_context's executor, not a strand.
  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }

  template <typename F>
  auto spawn(F&& f) {
    return rt::spawn(executor(), std::forward<F>(f));
  }

  // Runs `body` as a task and waits for its result on the calling thread, which must not be a
  // worker of this runtime. Exceptions of `body` are rethrown here.
  template <typename T>
  T block_on(asio::awaitable<T> body) {
    std::promise<T> promise;
    auto future = promise.get_future();
    rt::spawn(executor(), [b = std::move(body), &promise]() mutable -> asio::awaitable<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(b);
          promise.set_value();
        } else {
          promise.set_value(co_await std::move(b));
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    }).detach();
    return future.get();
  }

  // Stops the workers (tasks still parked stay so until the io_context is destroyed, which
  // frees them), then the blocking pool. Idempotent; called by the destructor.
  void stop();

 private:
  asio::io_context io_;
  BlockingPool blocking_;  // declared after io_: destroyed first, while io_ still exists
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace tervalo::rt
